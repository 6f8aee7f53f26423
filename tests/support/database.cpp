/*
 * Prepares the scratch database once per test program and empties its tables before each test. The
 * outcome is kept in one static Scratchpad, so later tests reuse the pool or fail at once with the
 * stored reason.
 */
#include "tests/support/database.h"

#include <iostream>

#include "backend/config/env.h"

namespace testsupport {

namespace {

// The one-time preparation of this test program's scratch database.
struct Scratchpad {
  bool attempted = false;
  std::string failure;  // why the preparation failed; empty when it worked
  std::shared_ptr<db::ConnectionPool> pool;
};

Scratchpad& scratchpad() {
  static Scratchpad pad;
  return pad;
}

void prepare(Scratchpad& pad) {
  pad.attempted = true;
  GTestReporter reporter;
  try {
    auto pool = db::Pool(reporter);
    db::Migrate(reporter, *pool);
    // Stored only after the migration has worked, so a pool in the pad means a database with its
    // tables in place.
    pad.pool = std::move(pool);
  } catch (const FatalReport& e) {
    pad.failure = e.what();
    return;
  }
}

}  // namespace

void GTestReporter::Log(const std::string& line) { std::cout << "[scratch] " << line << std::endl; }

void GTestReporter::Fatal(const std::string& message) {
  // FAIL() returns from the function it stands in. Inside the lambda it leaves only the lambda, so
  // the throw below still runs.
  [&] { FAIL() << message; }();
  throw FatalReport(message);
}

bool HaveTestDatabase() { return !config::Getenv(db::kTestDatabaseVariable).empty(); }

db::ConnectionPool& DatabaseTest::Scratch() { return *ScratchPool(); }

std::shared_ptr<db::ConnectionPool> DatabaseTest::ScratchPool() {
  auto& pool = scratchpad().pool;
  if (!pool) throw std::logic_error("the scratch database is not prepared (test skipped?)");
  return pool;
}

void DatabaseTest::SetUp() {
  if (!HaveTestDatabase()) {
    GTEST_SKIP() << "TEST_DB_DSN is not set: this test needs a scratch PostgreSQL database "
                    "(scripts/test starts one)";
  }
  Scratchpad& pad = scratchpad();
  if (!pad.attempted) {
    prepare(pad);
    // The test that made the attempt already carries the failure; later tests report it through
    // the check below.
    if (!pad.failure.empty()) return;  // Fatal recorded the failure
  }
  if (!pad.failure.empty()) {
    FAIL() << "the scratch database could not be prepared: " << pad.failure;
  }
  GTestReporter reporter;
  try {
    db::TruncateTables(reporter, *pad.pool);
  } catch (const FatalReport&) {
    return;
  }
}

void DatabaseTest::TearDown() {}

}  // namespace testsupport
