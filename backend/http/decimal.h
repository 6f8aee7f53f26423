#pragma once
// Numbers written into a reply or a log line as decimal text, without printf's
// parsing of a format or a temporary string.
#include <charconv>
#include <string>

namespace http {

// Appends value as std::to_chars writes it with the given format arguments
// (none for an integer; std::chars_format::fixed, 1 for one decimal place).
template <typename Number, typename... Format>
void AppendDecimal(std::string& out, Number value, Format... format) {
  char digits[32];
  auto end = std::to_chars(digits, digits + sizeof digits, value, format...).ptr;
  out.append(digits, end);
}

}  // namespace http
