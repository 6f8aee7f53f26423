#pragma once
// The Prometheus text format's reference checker, promtool (Debian's
// prometheus package).
#include <string>
#include <utility>

namespace testsupport {

bool PromtoolInstalled();

// `promtool check metrics` on the text: its exit status and what it printed.
std::pair<int, std::string> PromtoolCheck(const std::string& text);

}  // namespace testsupport
