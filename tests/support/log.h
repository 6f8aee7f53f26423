#pragma once
// The log lines a test provokes. Only one CapturedLog may be alive at a time: it
// takes the logger's one sink.
//
//   testsupport::CapturedLog log;
//   ... requests ...
//   EXPECT_EQ(log.Count("Failed to find image: "), 1);
#include <string>
#include <vector>

namespace testsupport {

class CapturedLog {
 public:
  CapturedLog();   // starts empty and takes the sink
  ~CapturedLog();  // gives the sink back to standard error
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Whole lines, as written: date and time prefix and final line feed included.
  std::vector<std::string> Lines() const;
  // The lines without their "YYYY/MM/DD HH:MM:SS " prefix, final line feed and the
  // " request_id=<id>" that the logger adds to a line written for a request.
  std::vector<std::string> Messages() const;
  // How many lines hold text.
  int Count(const std::string& text) const;
  bool Has(const std::string& text) const { return Count(text) > 0; }
  // Forgets the lines captured so far.
  void Clear();
};

}  // namespace testsupport
