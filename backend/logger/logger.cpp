#include "backend/logger/logger.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logger {
namespace {

void writeToStderr(const std::string& line) {
  // One write per line; the lock keeps long lines (past the pipe's atomic
  // size) whole as well.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::atomic<Sink> currentSink{writeToStderr};

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.pop_back();
  return out;
}

thread_local std::string currentRequestId;

constexpr char kHex[] = "0123456789abcdef";

// A C1 control character (U+0080 to U+009F) in UTF-8: 0xC2 and 0x80 to 0x9F.
bool isC1At(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Error texts from libraries may span lines (libpq adds a hint on a second
// line); a log entry stays on one line so that every line has its prefix. Any
// other control character is escaped.
void appendSafe(std::string& out, std::string_view message) {
  const size_t start = out.size();
  size_t end = message.find_last_not_of("\r\n");
  for (size_t i = 0; end != std::string::npos && i <= end; ++i) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    if (c == '\n' || c == '\r') {
      if (out.size() > start && out.back() != ' ') out += ' ';
      while (i + 1 <= end && (message[i + 1] == '\t' || message[i + 1] == ' ' ||
                              message[i + 1] == '\n' || message[i + 1] == '\r'))
        ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (isC1At(message, i)) {
      unsigned char code = static_cast<unsigned char>(message[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
      continue;
    }
    out += static_cast<char>(c);
  }
}

// "YYYY/MM/DD HH:MM:SS ", made once per second per thread: a busy thread logs
// many lines a second, and localtime_r takes the time zone's lock.
std::string_view timePrefix() {
  thread_local std::time_t madeFor = -1;
  thread_local char prefix[32];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != madeFor) {
    std::tm local{};
    localtime_r(&now, &local);
    length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
    madeFor = now;
  }
  return {prefix, length};
}

void appendLine(std::string& out, std::string_view message) {
  out += timePrefix();
  appendSafe(out, message);
  if (!currentRequestId.empty()) {
    out += " request_id=";
    appendSafe(out, currentRequestId);
  }
  out += '\n';
}

void emit(const std::string& message) {
  std::string line;
  line.reserve(message.size() + 64);
  appendLine(line, message);
  currentSink.load()(line);
}

}  // namespace

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  emit(message);
}

void Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);
  emit(message);
  std::_Exit(1);
}

void Batch::Add(std::string_view message) { appendLine(lines_, message); }

void Batch::Flush() {
  if (lines_.empty()) return;
  currentSink.load()(lines_);
  lines_.clear();
}

RequestScope::RequestScope(std::string requestId) : outer_(std::move(currentRequestId)) {
  currentRequestId = std::move(requestId);
}

RequestScope::~RequestScope() { currentRequestId = std::move(outer_); }

void SetSink(Sink sink) { currentSink.store(sink ? sink : writeToStderr); }

}  // namespace logger
