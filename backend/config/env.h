#pragma once
// One environment variable, for what is not a program's setting: the tests' own
// variables. Programs read their settings through Reader (reader.h).
#include <string>

namespace config {

// The value of an environment variable, "" when unset.
std::string Getenv(const char* name);

}  // namespace config
