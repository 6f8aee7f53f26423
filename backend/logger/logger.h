#pragma once
// The process logger: one line per call on standard error, prefixed with the
// local date and time ("YYYY/MM/DD HH:MM:SS "), written with a single write so
// that lines of concurrent requests never interleave.
#include <string>

namespace logger {

// printf-style; the caller passes error texts with %s.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the line, then ends the process with exit status 1.
[[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats like printf into a string (used by the two above and by callers that
// build messages).
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where lines go; tests capture them. The default writes to file descriptor 2.
using Sink = void (*)(const std::string& line);
void SetSink(Sink sink);

}  // namespace logger
