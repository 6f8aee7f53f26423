#pragma once
// Settings from the environment: an unset variable and an empty one are alike.
#include <string>

namespace db {

// The value of an environment variable, "" when unset.
std::string Getenv(const char* name);

// Like Getenv, with a fallback for unset or empty variables.
std::string GetenvOr(const char* name, const std::string& fallback);

// A positive integer setting, or fallback when unset, empty or not a positive integer.
long GetenvInt(const char* name, long fallback);

// The scratch-run marker variable.
inline constexpr const char* kScratchRunVariable = "SCRATCH_RUN";

// Scratch configuration: fills POSTGRES_USER, POSTGRES_HOST, POSTGRES_DB and the
// scratch-run marker with their defaults where unset or empty.
void ApplyScratchDefaults();

}  // namespace db
