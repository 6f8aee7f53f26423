/*
 * Looks settings up by name through a replaceable function and parses them as text, numbers,
 * durations, fractions or lists. The one-argument Text is the base of the others and turns an
 * unset variable into an empty string. A refused value does not throw: it adds a line to faults_
 * and the caller gets the fallback, so reading goes on. The returned number alone does not show a
 * refusal; Faults() does.
 */
#include "backend/config/reader.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace config {

Lookup Environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

Lookup Values(std::map<std::string, std::string> values) {
  // The closure owns the map, so the Lookup stays usable after Values returns.
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

Reader::Reader(Lookup lookup) : lookup_(std::move(lookup)) {}

std::string Reader::Text(const char* name) const { return lookup_(name).value_or(""); }

std::string Reader::Text(const char* name, const std::string& fallback) const {
  std::string value = Text(name);
  return value.empty() ? fallback : value;
}

std::string Reader::Required(const char* name) {
  std::string value = Text(name);
  if (value.empty()) faults_.push_back(std::string(name) + " is not set");
  return value;
}

long Reader::Whole(const char* name, long fallback, long lowest, long highest) {
  std::string value = Text(name);
  // The fallback is returned as it is, without a check against lowest and highest.
  if (value.empty()) return fallback;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would refuse a good value.
  errno = 0;
  long parsed = std::strtol(value.c_str(), &end, 10);
  // strtol stops at the first character it cannot use: "10s" leaves end at "s", and "abc" leaves
  // it at the start.
  if (end == value.c_str() || *end != '\0') {
    Fault(name, "\"" + value + "\" is not a whole number");
    return fallback;
  }
  if (errno == ERANGE || parsed < lowest || parsed > highest) {
    Fault(name, value + " is out of range (" + std::to_string(lowest) + " to " +
                    std::to_string(highest) + ")");
    return fallback;
  }
  return parsed;
}

std::chrono::milliseconds Reader::Millis(const char* name, std::chrono::milliseconds fallback) {
  return std::chrono::milliseconds(
      Whole(name, fallback.count(), 1, std::chrono::milliseconds::max().count()));
}

double Reader::Fraction(const char* name, double fallback) {
  std::string value = Text(name);
  if (value.empty()) return fallback;
  char* end = nullptr;
  double parsed = std::strtod(value.c_str(), &end);
  // Not "nan", "inf" or hexadecimal: an operator writes a plain decimal fraction.
  bool plain = value.find_first_not_of("0123456789.") == std::string::npos;
  // The character test also refuses a sign or an exponent, as in "1e-1". "1.2.3" passes it, but
  // strtod stops at ".3" and *end gives it away.
  if (!plain || end == value.c_str() || *end != '\0' || !(parsed > 0 && parsed <= 1)) {
    Fault(name, "\"" + value + "\" is not a decimal fraction above 0 and at most 1");
    return fallback;
  }
  return parsed;
}

std::vector<std::string> Reader::List(const char* name) const {
  std::vector<std::string> items;
  std::string value = Text(name);
  const char* blank = " \t";
  size_t start = 0;
  // start may equal the size: "a, b," yields "a", "b" and an empty last item, which is dropped;
  // start then becomes 6, past the size of 5, and the loop ends.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = value.substr(start, comma - start);
    size_t first = item.find_first_not_of(blank);
    if (first != std::string::npos) {
      items.push_back(item.substr(first, item.find_last_not_of(blank) - first + 1));
    }
    start = comma + 1;
  }
  return items;
}

void Reader::Fault(const char* name, const std::string& problem) {
  faults_.push_back(std::string(name) + ": " + problem);
}

}  // namespace config
