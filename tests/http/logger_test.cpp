#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "backend/logger/logger.h"
#include "tests/support/log.h"

namespace {

TEST(LoggerTest, OnePrefixedLinePerCall) {
  testsupport::CapturedLog log;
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
  ASSERT_EQ(captured.size(), 1600u);
  std::regex line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread \d line \d+ x{300}\n$)");
  for (const auto& l : captured) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

}  // namespace
