#pragma once
// The programs' --scratch mode: the database settings a scratch run assumes.
namespace db {

// The scratch-run marker variable.
inline constexpr const char* kScratchRunVariable = "SCRATCH_RUN";

// Scratch configuration: fills POSTGRES_USER, POSTGRES_HOST, POSTGRES_DB and the
// scratch-run marker with their defaults where unset or empty.
void ApplyScratchDefaults();

}  // namespace db
