/*
 * Collects what the logger writes while a CapturedLog lives. The sink is a plain function, so the
 * lines sit in file-level state behind a mutex, which lets server threads log while the test
 * reads.
 */
#include "tests/support/log.h"

#include <mutex>

#include "backend/logger/logger.h"

namespace testsupport {
namespace {

std::mutex linesMutex;
std::vector<std::string> capturedLines;

// A call of the sink may carry several lines (a batch): each is kept on its own.
void capture(const std::string& lines) {
  std::lock_guard lock(linesMutex);
  for (size_t start = 0; start < lines.size();) {
    size_t end = lines.find('\n', start);
    // The line feed stays with its line, and a last line without one is kept too: "a\nb" gives
    // "a\n" and "b".
    end = end == std::string::npos ? lines.size() : end + 1;
    capturedLines.push_back(lines.substr(start, end - start));
    start = end;
  }
}

}  // namespace

CapturedLog::CapturedLog() {
  Clear();
  logger::SetSink(capture);
}

CapturedLog::~CapturedLog() {
  logger::SetSink(nullptr);
  Clear();
}

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(linesMutex);
  return capturedLines;
}

std::vector<std::string> CapturedLog::Messages() const {
  // 20 characters; the -1 takes off the literal's closing zero byte.
  constexpr size_t kPrefix = sizeof "YYYY/MM/DD HH:MM:SS " - 1;
  std::vector<std::string> messages;
  constexpr std::string_view kRequestId = " request_id=";
  for (std::string line : Lines()) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    size_t id = line.rfind(kRequestId);
    // Cut only when no space follows the id, that is when it ends the line.
    if (id != std::string::npos && line.find(' ', id + 1) == std::string::npos) line.resize(id);
    messages.push_back(line.size() >= kPrefix ? line.substr(kPrefix) : line);
  }
  return messages;
}

int CapturedLog::Count(const std::string& text) const {
  int n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one.
  for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
  return n;
}

void CapturedLog::Clear() {
  std::lock_guard lock(linesMutex);
  capturedLines.clear();
}

}  // namespace testsupport
