#pragma once
// GoogleTest support for tests that run against the scratch database named by TEST_DB_DSN.
//
//   class BookingListTest : public testsupport::DatabaseTest {};
//   TEST_F(BookingListTest, ...) {
//     Scratch().Query("INSERT INTO users (id) VALUES ('u1')");  // fixture rows
//     ... handlers are made with ScratchPool() as their pool ...
//   }
//
// A fixture that overrides SetUp calls DatabaseTest::SetUp() first and returns when
// IsSkipped() or HasFatalFailure().
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "backend/db/pool.h"
#include "backend/db/scratch/scratch.h"

namespace testsupport {

// Thrown by GTestReporter::Fatal to end the caller's current piece of work.
struct FatalReport : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A reporter for the scratch reset inside a test: Log prints the line, Fatal records a
// fatal GoogleTest failure and throws FatalReport.
class GTestReporter : public db::Reporter {
 public:
  void Helper() override {}
  void Log(const std::string& line) override;
  void Fatal(const std::string& message) override;
};

// True when TEST_DB_DSN is set and non-empty.
bool HaveTestDatabase();

// Base fixture for database tests. Once per test program: Pool and Migrate on the
// scratch database. Before each test: TruncateTables. Without TEST_DB_DSN every such
// test is skipped.
class DatabaseTest : public ::testing::Test {
 public:
  // The scratch pool, for fixture inserts and checks; valid inside a test that was not skipped.
  static db::ConnectionPool& Scratch();
  // The same pool as a handle to hand to handlers.
  static std::shared_ptr<db::ConnectionPool> ScratchPool();

 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testsupport
