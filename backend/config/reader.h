#pragma once
// Reads settings by name and keeps every fault it meets, so that a program reports all of its
// wrong settings in one go before it refuses to start. An unset variable and an empty one are
// the same; a fault names its setting.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace config {

// A setting's value by name; nullopt when unset.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
Lookup Environment();

// A fixed set of values, for tests and tools.
Lookup Values(std::map<std::string, std::string> values);

class Reader {
 public:
  explicit Reader(Lookup lookup);

  // The value, "" when unset.
  std::string Text(const char* name) const;
  // The value, fallback when unset or empty.
  std::string Text(const char* name, const std::string& fallback) const;
  // The value; a fault "NAME is not set" when unset or empty.
  std::string Required(const char* name);

  // A decimal whole number from lowest to highest, fallback when unset or empty. Anything else
  // (trailing characters included) is a fault, and fallback is returned.
  long Whole(const char* name, long fallback, long lowest, long highest);
  // Whole from 1 up, in milliseconds.
  std::chrono::milliseconds Millis(const char* name, std::chrono::milliseconds fallback);
  // A plain decimal fraction above 0 and at most 1 ("0.5", ".25", "1"), fallback when unset or
  // empty; anything else is a fault.
  double Fraction(const char* name, double fallback);
  // A comma-separated list: each item with the white space around it trimmed, empty items left
  // out; no items when unset or empty.
  std::vector<std::string> List(const char* name) const;

  // Records a fault of the setting: "NAME: problem".
  void Fault(const char* name, const std::string& problem);
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  Lookup lookup_;
  std::vector<std::string> faults_;
};

}  // namespace config
