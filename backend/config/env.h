#pragma once
// Settings from the environment, read alike by every package: an unset variable and
// an empty one are the same, and a number that is not a whole positive one falls back.
#include <chrono>
#include <string>
#include <vector>

namespace config {

// The value of an environment variable, "" when unset.
std::string Getenv(const char* name);

// Like Getenv, with a fallback for unset or empty variables.
std::string GetenvOr(const char* name, const std::string& fallback);

// A positive decimal integer setting, or fallback when unset, empty, not wholly a number
// (trailing characters included) or not above zero.
long GetenvInt(const char* name, long fallback);

// A decimal fraction setting above 0 and at most 1 ("0.5", ".25", "1"), or fallback when
// unset, empty, not wholly a number or out of that range.
double GetenvFraction(const char* name, double fallback);

// A comma-separated list setting: each item with the white space around it trimmed, empty
// items left out; no items when unset or empty.
std::vector<std::string> GetenvList(const char* name);

// GetenvInt for a setting in milliseconds.
std::chrono::milliseconds GetenvMillis(const char* name, std::chrono::milliseconds fallback);

}  // namespace config
