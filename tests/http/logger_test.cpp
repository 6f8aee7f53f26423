/*
 * Checks the text the logger writes: the time prefix, the folding of line breaks, the escaping of
 * control characters, the request id at the end and the grouping of lines in a batch. Most tests
 * install a CapturedLog, log through Printf and then read back either whole lines or messages. The
 * batch test installs a sink of its own instead, because it has to count the calls and not just
 * the lines.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "backend/logger/logger.h"
#include "tests/support/log.h"

namespace {

TEST(LoggerTest, OnePrefixedLinePerCall) {
  testsupport::CapturedLog log;
  // The line break with the tab after it becomes one space and the final line break disappears, so
  // a message of several lines still takes one line in the log.
  logger::Printf("Failed to list tags: %s", "connection refused\n\tIs the server running?\n");
  logger::Printf("count %d", 3);
  std::vector<std::string> captured = log.Lines();
  ASSERT_EQ(captured.size(), 2u);
  std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(captured[0], m, line)) << captured[0];
  EXPECT_EQ(m[1], "Failed to list tags: connection refused Is the server running?");
  ASSERT_TRUE(std::regex_match(captured[1], m, line));
  EXPECT_EQ(m[1], "count 3");
}

TEST(LoggerTest, ConcurrentLinesNeverInterleave) {
  testsupport::CapturedLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        logger::Printf("thread %d line %d %s", t, i, std::string(300, 'x').c_str());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> captured = log.Lines();
  // Eight threads with 200 lines each. The long run of x makes a line cut by another thread likely
  // to break the pattern below.
  ASSERT_EQ(captured.size(), 1600u);
  std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d line \d+ x{300}\n$)");
  for (const auto& l : captured) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST(LoggerTest, EveryControlCharacterButALineBreakIsEscaped) {
  testsupport::CapturedLog log;
  // Starts at 1 because the text is passed on as a C string, which a NUL would end.
  std::string every;
  for (int c = 1; c < 0x20; ++c) {
    if (c != '\n' && c != '\r') every += static_cast<char>(c);
  }
  // The C1 controls U+0080 to U+009F arrive as two bytes, \xc2 and \x80 to \x9f, and are escaped
  // as one character; \xc2\xa0 lies just past them and stays. The literal is split before "2J"
  // because a hex escape would otherwise take in the 2 as another digit.
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {"key \x1b[31mred\x1b[0m", "key \\x1b[31mred\\x1b[0m"},
      {"bell\a del\x7f", "bell\\x07 del\\x7f"},
      {"tab\tinside", "tab\\x09inside"},
      {"c1 \xc2\x9b"
       "2J \xc2\x80 \xc2\x9f",
       "c1 \\u009b2J \\u0080 \\u009f"},
      {"not c1: \xc2\xa0 \xc3\xa9 \xc2", "not c1: \xc2\xa0 \xc3\xa9 \xc2"},
      {"broken\r\n\tline\n", "broken line"},
      {every,
       "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0b\\x0c\\x0e\\x0f"
       "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f"},
  };
  for (const auto& c : cases) {
    // Without this the messages of earlier cases would remain, and the count of one would fail.
    log.Clear();
    logger::Printf("Failed to find %s", c.text.c_str());
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "Failed to find " + c.logged) << c.logged;
  }
}

TEST(LoggerTest, LinesWrittenForARequestEndWithItsId) {
  testsupport::CapturedLog log;
  logger::Printf("before");
  {
    // Scopes nest: the inner id replaces this one until its block ends, then this one applies
    // again.
    logger::RequestScope outer("req-1");
    logger::Printf("Failed to list tags: %s", "boom");
    {
      logger::RequestScope inner("req-2");
      logger::Printf("inner");
    }
    // The id belongs to the thread that opened the scope, so a thread started inside it logs
    // without one. Joining at once keeps the order of the lines fixed.
    std::thread([] { logger::Printf("other thread"); }).join();
    logger::Printf("outer again");
  }
  logger::Printf("after");
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::string> expected = {"before\n",
                                             "Failed to list tags: boom request_id=req-1\n",
                                             "inner request_id=req-2\n",
                                             "other thread\n",
                                             "outer again request_id=req-1\n",
                                             "after\n"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // sizeof counts the literal's terminating NUL, so subtracting 1 leaves the 20 characters of
    // the time prefix to skip.
    EXPECT_EQ(lines[i].substr(sizeof "YYYY/MM/DD HH:MM:SS " - 1), expected[i]);
  }
}

// A batch holds its lines until it is flushed or destroyed, then hands them to
// the sink in one call, each formatted as a line of its own would be.
std::vector<std::string> sinkCalls;
// Keeps each call as one entry, so the size of sinkCalls is the number of writes. It takes no
// lock, so log from one thread only while this sink is set.
void recordCall(const std::string& lines) { sinkCalls.push_back(lines); }

TEST(LoggerTest, ABatchIsWrittenInOneCallWhenFlushedOrDestroyed) {
  sinkCalls.clear();
  logger::SetSink(recordCall);
  {
    logger::Batch batch;
    EXPECT_TRUE(batch.Empty()) << "a new batch holds nothing";
    batch.Add("access status=200");
    batch.Add("access \x1b[2J\nstatus=404");
    EXPECT_FALSE(batch.Empty());
    EXPECT_TRUE(sinkCalls.empty()) << "nothing is written before the flush";
    batch.Flush();
    EXPECT_TRUE(batch.Empty()) << "a flushed batch starts again empty";
    // Nothing was added since the last flush, so this must not reach the sink. The total is
    // therefore two calls: the first flush with two lines, and the destructor with the third.
    batch.Flush();
    batch.Add("access status=503");
  }
  // Done after the block, so that the batch's destructor still writes to recordCall.
  logger::SetSink(nullptr);
  ASSERT_EQ(sinkCalls.size(), 2u) << "one call per flush with lines, one more at the end";
  std::regex two(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} access status=200\n)"
                 R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} access \\x1b\[2J status=404\n$)");
  EXPECT_TRUE(std::regex_match(sinkCalls[0], two)) << sinkCalls[0];
  std::regex one(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} access status=503\n$)");
  EXPECT_TRUE(std::regex_match(sinkCalls[1], one)) << sinkCalls[1];
}

}  // namespace
