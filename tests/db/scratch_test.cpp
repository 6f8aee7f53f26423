// The scratch reset facility against a real PostgreSQL database (TEST_DB_DSN).
#include "backend/db/scratch/scratch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backend/config/env.h"
#include "tests/support/database.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

const char kDropLine[] = "Database already has types, dropping and recreating for clean state...";
const char kRunLine[] = "Running migration...";
const char kNoScript[] = "Could not find init-script.sql in any expected location";

// The schema's inventory, written out independently of the facility.
const std::vector<std::string> kAllTables = {"idempotency_keys",
                                             "admin_notifications",
                                             "user_notification_preferences",
                                             "user_referrals",
                                             "booking_services",
                                             "payments",
                                             "bookings",
                                             "user_service_patch_tests",
                                             "services",
                                             "verification_codes",
                                             "user_social_logins",
                                             "users",
                                             "images",
                                             "image_categories",
                                             "image_tags",
                                             "image_facets",
                                             "image_tag_counts",
                                             "tags",
                                             "working_hours",
                                             "exceptional_group_applications",
                                             "exceptional_working_hours",
                                             "exceptional_working_hours_groups",
                                             "business_settings"};
const std::vector<std::string> kAllTypes = {
    "account_role",   "account_type",   "payment_type",         "payment_method",
    "payment_status", "booking_status", "verification_purpose", "admin_notification_reason"};
const std::vector<std::string> kAllFunctions = {
    "images_count_categories",  "images_uncount_categories",
    "image_categories_rebuild", "images_index_tags",
    "images_unindex_tags",      "image_tags_rebuild",
    "image_facet_key",          "image_tag_key",
    "image_url_keys",           "admin_notifications_notify"};
const std::vector<std::string> kAllSequences = {"invoice_number_seq", "tags_id_seq",
                                                "exceptional_working_hours_id_seq",
                                                "exceptional_working_hours_groups_id_seq"};

// Records what the facility reports. Fatal does not throw, so the tests also see that
// nothing runs after a fatal report.
class RecordingReporter : public db::Reporter {
 public:
  void Helper() override { ++helperCalls; }
  void Log(const std::string& line) override { lines.push_back(line); }
  void Fatal(const std::string& message) override { fatals.push_back(message); }

  int helperCalls = 0;
  std::vector<std::string> lines;
  std::vector<std::string> fatals;
};

// Sets (or unsets, with nullopt) an environment variable for one scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the working directory for one scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A scratch folder tree: base/init-scripts, base/l1/init-scripts, base/l1/l2/init-scripts
// and base/l1/l2/l3/init-scripts are the four places the facility looks at from base/l1/l2/l3.
class ScriptTree {
 public:
  ScriptTree() {
    std::string pattern = (fs::temp_directory_path() / "scratch-tree.XXXXXX").string();
    base_ = mkdtemp(pattern.data());
    fs::create_directories(cwd());
  }
  ~ScriptTree() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  fs::path cwd() const { return base_ / "l1" / "l2" / "l3"; }
  // The n-th place looked at (1 to 4), as seen from cwd().
  fs::path script(int n) const {
    fs::path dir = base_;
    for (int level = 1; level < n; ++level) dir /= "l" + std::to_string(level);
    return dir / "init-scripts" / "init-script.sql";
  }

 private:
  fs::path base_;
};

class ScratchResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTestDatabase()) {
      GTEST_SKIP() << "TEST_DB_DSN is not set: the scratch reset needs a PostgreSQL database";
    }
    repoRoot_ = fs::current_path();
    ASSERT_TRUE(fs::exists(repoRoot_ / "init-scripts" / "init-script.sql"))
        << "run from the repository root";
    pool_ = std::make_shared<db::ConnectionPool>(
        db::PoolOptions{.connectionString = config::Getenv(db::kTestDatabaseVariable), .size = 2});
    emptyDatabase();
  }

  // Leaves the full schema behind for the other tests of this program.
  void TearDown() override {
    if (!pool_) return;
    fs::current_path(repoRoot_);
    emptyDatabase();
    testsupport::GTestReporter reporter;
    db::Migrate(reporter, *pool_);
  }

  // No tables, sequences, types or extensions left in the public schema.
  void emptyDatabase() { pool_->ExecScript("DROP SCHEMA public CASCADE; CREATE SCHEMA public"); }

  void migrateFromRoot() {
    RecordingReporter reporter;
    db::Migrate(reporter, *pool_);
    ASSERT_THAT(reporter.fatals, IsEmpty());
  }

  long count(const std::string& sql) { return pool_->Query({}, sql)[0][0].as<long>(); }
  long rows(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }
  bool relationExists(const std::string& name) {
    return !pool_->Query({}, "SELECT to_regclass($1)", "public." + name)[0][0].is_null();
  }
  bool typeExists(const std::string& name) {
    return !pool_->Query({}, "SELECT to_regtype($1)", "public." + name)[0][0].is_null();
  }
  long baseTables() {
    return count(
        "SELECT COUNT(*) FROM information_schema.tables "
        "WHERE table_schema = 'public' AND table_type = 'BASE TABLE'");
  }

  fs::path repoRoot_;
  std::shared_ptr<db::ConnectionPool> pool_;
};

// --- Pool --------------------------------------------------------------------------------

TEST(ScratchConnectionString, TakesTestDsnWhenSet) {
  EnvOverride dsn(db::kTestDatabaseVariable, "postgresql://a@b:1/c?sslmode=disable");
  EXPECT_EQ(db::ScratchConnectionString(), "postgresql://a@b:1/c?sslmode=disable");
}

TEST(ScratchConnectionString, FallsBackToConfiguredDefaultWhenUnsetOrEmpty) {
  EnvOverride user("POSTGRES_USER", "scratch");
  EnvOverride password("POSTGRES_PASSWORD", "pw");
  EnvOverride host("POSTGRES_HOST", "db.internal");  // the serving pool's, not the scratch one's
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    EnvOverride dsn(db::kTestDatabaseVariable, value);
    EXPECT_EQ(db::ScratchConnectionString(),
              "user='scratch' password='pw' host='localhost' port='5432' "
              "dbname='velmoria_test' sslmode='disable'");
  }
}

TEST(ScratchConnectionString, DefaultQuotesEveryValue) {
  EnvOverride user("POSTGRES_USER", "o'neil");
  EnvOverride password("POSTGRES_PASSWORD", R"(p w' host='evil\)");
  EnvOverride host("POSTGRES_HOST", "db.elsewhere");  // the default is this machine's
  EXPECT_EQ(db::DefaultScratchConnectionString(),
            R"(user='o\'neil' password='p w\' host=\'evil\\' host='localhost' port='5432' )"
            R"(dbname='velmoria_test' sslmode='disable')");
}

TEST(ScratchConnectionString, DefaultLeavesOutMissingCredentials) {
  EnvOverride user("POSTGRES_USER", std::nullopt);
  EnvOverride password("POSTGRES_PASSWORD", "");
  EnvOverride host("POSTGRES_HOST", std::nullopt);
  EXPECT_EQ(db::DefaultScratchConnectionString(),
            "host='localhost' port='5432' dbname='velmoria_test' sslmode='disable'");
}

TEST(ScratchPool, UnreachableDatabaseIsFatalAndGivesNoPool) {
  // Nothing listens on port 1; the password must not reach the message.
  EnvOverride dsn(db::kTestDatabaseVariable,
                  "postgresql://nobody:NotInTheLog@127.0.0.1:1/velmoria_test"
                  "?sslmode=disable&connect_timeout=5");
  RecordingReporter reporter;
  auto pool = db::Pool(reporter);
  EXPECT_EQ(pool, nullptr);
  EXPECT_GE(reporter.helperCalls, 1);
  EXPECT_THAT(reporter.lines, IsEmpty());
  ASSERT_THAT(reporter.fatals, SizeIs(1));
  const std::string& fatal = reporter.fatals[0];
  // A pool opens its connections on first use: the ping is what fails.
  EXPECT_EQ(fatal.rfind("Failed to ping test database: ", 0), 0u) << fatal;
  EXPECT_THAT(fatal, HasSubstr("127.0.0.1"));
  EXPECT_THAT(fatal, Not(HasSubstr("NotInTheLog")));
}

TEST(ScratchPool, AConnectionStringLibpqCannotReadGivesNoPool) {
  EnvOverride dsn(db::kTestDatabaseVariable, "host=127.0.0.1 no_such_option=1");
  RecordingReporter reporter;
  EXPECT_EQ(db::Pool(reporter), nullptr);
  ASSERT_THAT(reporter.fatals, SizeIs(1));
  EXPECT_EQ(reporter.fatals[0],
            "Failed to connect to test database: invalid connection option \"no_such_option\"");
}

TEST_F(ScratchResetTest, PoolOpensTheTestDatabase) {
  RecordingReporter reporter;
  auto pool = db::Pool(reporter);
  ASSERT_NE(pool, nullptr);
  EXPECT_THAT(reporter.fatals, IsEmpty());
  EXPECT_THAT(reporter.lines, IsEmpty());
  EXPECT_GE(reporter.helperCalls, 1);
  EXPECT_EQ(pool->Query({}, "SELECT current_database()")[0][0].as<std::string>(),
            pool_->Query({}, "SELECT current_database()")[0][0].as<std::string>());
}

// --- Migrate -----------------------------------------------------------------------------

TEST_F(ScratchResetTest, EmptyDatabaseIsMigratedWithoutDropping) {
  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, IsEmpty());
  EXPECT_THAT(reporter.lines, ElementsAre(kRunLine));
  EXPECT_GE(reporter.helperCalls, 1);

  EXPECT_EQ(baseTables(), 23);
  for (const auto& table : kAllTables) EXPECT_TRUE(relationExists(table)) << table;
  for (const auto& type : kAllTypes) EXPECT_TRUE(typeExists(type)) << type;
  for (const auto& sequence : kAllSequences) EXPECT_TRUE(relationExists(sequence)) << sequence;
  for (const auto& function : kAllFunctions) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM pg_proc WHERE proname = '" + function + "'"), 1)
        << function;
  }
  EXPECT_GT(pool_->Query({}, "SELECT similarity('forest', 'forests')")[0][0].as<double>(), 0.5);
}

TEST_F(ScratchResetTest, PartlyBuiltDatabaseIsDroppedWithoutWarnings) {
  pool_->ExecScript(
      "CREATE TYPE booking_status AS ENUM ('pending');"
      "CREATE SEQUENCE tags_id_seq;"
      "CREATE TABLE users (id text PRIMARY KEY);"
      "CREATE TABLE bookings (id text PRIMARY KEY, user_id text REFERENCES users,"
      "  status booking_status);"
      "INSERT INTO users VALUES ('u1');"
      "INSERT INTO bookings VALUES ('b1', 'u1', 'pending')");

  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, IsEmpty());
  EXPECT_THAT(reporter.lines, ElementsAre(kDropLine, kRunLine));

  EXPECT_EQ(baseTables(), 23);
  EXPECT_EQ(rows("users"), 0);
  EXPECT_EQ(rows("bookings"), 0);
  // The old type and table were replaced by the schema's own.
  EXPECT_EQ(count("SELECT cardinality(enum_range(NULL::booking_status))"), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.columns "
                  "WHERE table_name = 'bookings' AND column_name = 'start_time'"),
            1);
}

TEST_F(ScratchResetTest, FullDatabaseIsRebuiltEmpty) {
  migrateFromRoot();
  pool_->ExecScript(
      "INSERT INTO users (id) VALUES ('u1');"
      "INSERT INTO business_settings (key, value) VALUES ('k', 'v');"
      "INSERT INTO tags (name) VALUES ('a'), ('b');"
      "INSERT INTO images (url, thumbnail_url, tag_names) VALUES ('u', 't', ARRAY['a:b'])");

  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, IsEmpty());
  EXPECT_THAT(reporter.lines, ElementsAre(kDropLine, kRunLine));
  EXPECT_EQ(baseTables(), 23);
  EXPECT_EQ(rows("users"), 0);
  EXPECT_EQ(rows("image_categories"), 0);
  EXPECT_EQ(rows("image_tags"), 0);
  EXPECT_EQ(rows("image_facets"), 0);
  EXPECT_EQ(rows("image_tag_counts"), 0);
  EXPECT_EQ(rows("business_settings"), 0);
  // The sequence was dropped and made anew.
  EXPECT_EQ(pool_->Query({}, "INSERT INTO tags (name) VALUES ('c') RETURNING id")[0][0].as<int>(),
            1);
}

TEST_F(ScratchResetTest, FailedTableDropIsLoggedAndTheOthersStillGo) {
  // A view where the first table is expected: DROP TABLE refuses it, the loop goes on.
  pool_->ExecScript(
      "CREATE TABLE tags (id int);"
      "INSERT INTO tags VALUES (1);"
      "CREATE SEQUENCE tags_id_seq;"
      "CREATE VIEW admin_notifications AS SELECT 1 AS x");

  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  ASSERT_THAT(reporter.lines, SizeIs(3));
  EXPECT_EQ(reporter.lines[0], kDropLine);
  EXPECT_THAT(reporter.lines[1], StartsWith("Warning dropping table admin_notifications: "));
  EXPECT_THAT(reporter.lines[1], HasSubstr("is not a table"));
  EXPECT_THAT(reporter.lines[1], ::testing::EndsWith(" (expected if using IF EXISTS)"));
  EXPECT_THAT(reporter.lines[1], Not(HasSubstr("\n")));
  EXPECT_EQ(reporter.lines[2], kRunLine);
  // The schema script then collides with the view: fatal, and it leaves nothing behind.
  ASSERT_THAT(reporter.fatals, SizeIs(1));
  EXPECT_THAT(reporter.fatals[0], StartsWith("Failed to execute migration: "));
  EXPECT_FALSE(relationExists("tags"));
  EXPECT_FALSE(relationExists("tags_id_seq"));
}

TEST_F(ScratchResetTest, FailedItemDropIsLoggedAndTheOthersStillGo) {
  // A table where the first sequence is expected: DROP SEQUENCE refuses it.
  pool_->ExecScript(
      "CREATE TABLE invoice_number_seq (x int);"
      "CREATE TYPE admin_notification_reason AS ENUM ('pending_booking')");

  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  ASSERT_THAT(reporter.lines, SizeIs(3));
  EXPECT_EQ(reporter.lines[0], kDropLine);
  EXPECT_THAT(reporter.lines[1], StartsWith("Warning dropping item: "));
  EXPECT_THAT(reporter.lines[1], HasSubstr("is not a sequence"));
  EXPECT_EQ(reporter.lines[2], kRunLine);
  ASSERT_THAT(reporter.fatals, SizeIs(1));
  EXPECT_THAT(reporter.fatals[0], StartsWith("Failed to execute migration: "));
  EXPECT_FALSE(typeExists("admin_notification_reason"));  // the last item still ran
}

TEST_F(ScratchResetTest, FirstReadableScriptPathWinsInOrder) {
  ScriptTree tree;
  for (int n = 1; n <= 4; ++n) {
    writeFile(tree.script(n), "CREATE TABLE marker_" + std::to_string(n) + " (x int)");
  }
  WorkingDirectory cwd(tree.cwd());
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("script present at places " + std::to_string(n) + " to 4");
    emptyDatabase();
    RecordingReporter reporter;
    db::Migrate(reporter, *pool_);
    EXPECT_THAT(reporter.fatals, IsEmpty());
    EXPECT_THAT(reporter.lines, ElementsAre(kRunLine));
    for (int m = 1; m <= 4; ++m) {
      EXPECT_EQ(relationExists("marker_" + std::to_string(m)), m == n) << "marker_" << m;
    }
    fs::remove(tree.script(n));
  }
}

TEST_F(ScratchResetTest, UnreadablePathIsSkipped) {
  ScriptTree tree;
  fs::create_directories(tree.script(1));  // a folder named init-script.sql
  writeFile(tree.script(2), "CREATE TABLE marker_2 (x int)");
  WorkingDirectory cwd(tree.cwd());
  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, IsEmpty());
  EXPECT_THAT(reporter.lines, ElementsAre(kRunLine));
  EXPECT_TRUE(relationExists("marker_2"));
}

TEST_F(ScratchResetTest, TwoLevelsBelowRepositoryRootTakesTheSecondPath) {
  WorkingDirectory cwd(repoRoot_ / "tests" / "db");
  ASSERT_FALSE(fs::exists("../../../init-scripts/init-script.sql"));
  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, IsEmpty());
  EXPECT_THAT(reporter.lines, ElementsAre(kRunLine));
  EXPECT_EQ(baseTables(), 23);
}

TEST_F(ScratchResetTest, MissingScriptIsFatal) {
  ScriptTree tree;
  WorkingDirectory cwd(tree.cwd());
  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, ElementsAre(kNoScript));
  EXPECT_THAT(reporter.lines, IsEmpty());  // nothing ran after the fatal report
  EXPECT_EQ(baseTables(), 0);
}

TEST_F(ScratchResetTest, EmptyScriptIsFatal) {
  ScriptTree tree;
  writeFile(tree.script(4), "");
  WorkingDirectory cwd(tree.cwd());
  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, ElementsAre(kNoScript));
  EXPECT_THAT(reporter.lines, IsEmpty());
}

TEST_F(ScratchResetTest, EmptyScriptEndsTheSearch) {
  // The first file that can be read is the one taken, even when a later one has content.
  ScriptTree tree;
  writeFile(tree.script(2), "");
  writeFile(tree.script(4), "CREATE TABLE marker_4 (x int)");
  WorkingDirectory cwd(tree.cwd());
  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, ElementsAre(kNoScript));
  EXPECT_FALSE(relationExists("marker_4"));
}

TEST_F(ScratchResetTest, FailingScriptIsFatal) {
  ScriptTree tree;
  writeFile(tree.script(4), "CREATE TABLE fine (x int);\nCREATE TABLE broken (x no_such_type);");
  WorkingDirectory cwd(tree.cwd());
  RecordingReporter reporter;
  db::Migrate(reporter, *pool_);
  EXPECT_THAT(reporter.lines, ElementsAre(kRunLine));
  ASSERT_THAT(reporter.fatals, SizeIs(1));
  EXPECT_THAT(reporter.fatals[0], StartsWith("Failed to execute migration: "));
  EXPECT_THAT(reporter.fatals[0], HasSubstr("no_such_type"));
}

// --- TruncateTables ----------------------------------------------------------------------

const char kOneRowEverywhere[] = R"(
  INSERT INTO users (id, email) VALUES ('u1', 'a@example.com'), ('u2', 'b@example.com');
  INSERT INTO services (id, name, price, duration_minutes) VALUES ('s1', 'Cut', 30, 45);
  INSERT INTO bookings (id, user_id, start_time) VALUES ('0123456789ab', 'u1', now());
  INSERT INTO booking_services (booking_id, service_id) VALUES ('0123456789ab', 's1');
  INSERT INTO payments (booking_id, payment_type, payment_method, status, amount)
    VALUES ('0123456789ab', 'deposit', 'in_person_card', 'completed', 10);
  INSERT INTO admin_notifications (reason, booking_id, user_id)
    VALUES ('pending_booking', '0123456789ab', 'u1');
  INSERT INTO user_notification_preferences (user_id) VALUES ('u1');
  INSERT INTO user_referrals (referrer_id, referred_id) VALUES ('u1', 'u2');
  INSERT INTO user_service_patch_tests (user_id, service_id, tested_at) VALUES ('u1', 's1', now());
  INSERT INTO verification_codes (user_id, purpose, code_hash, expires_at)
    VALUES ('u1', 'password_reset', 'h', now());
  INSERT INTO user_social_logins (user_id, provider, provider_user_id) VALUES ('u1', 'g', '1');
  INSERT INTO images (url, thumbnail_url, tag_names) VALUES ('u', 't', ARRAY['a:b']);
  INSERT INTO tags (name) VALUES ('a:b');
  INSERT INTO working_hours (day_of_week, opens_at, closes_at) VALUES (1, '09:00', '17:00');
  INSERT INTO exceptional_working_hours_groups (id, name) VALUES (1, 'Summer');
  INSERT INTO exceptional_working_hours (group_id, day) VALUES (1, '2030-08-01');
  INSERT INTO exceptional_group_applications (group_id, applies_from, applies_until)
    VALUES (1, '2030-08-01', '2030-08-31');
  INSERT INTO business_settings (key, value) VALUES ('currency', 'GBP');
  INSERT INTO idempotency_keys (user_id, key, fingerprint, status, body)
    VALUES ('u1', 'k1', 'f', 201, '{}');
)";

const std::vector<std::string> kEmptiedTables = {"user_social_logins",
                                                 "verification_codes",
                                                 "booking_services",
                                                 "payments",
                                                 "bookings",
                                                 "user_service_patch_tests",
                                                 "services",
                                                 "admin_notifications",
                                                 "user_referrals",
                                                 "user_notification_preferences",
                                                 "working_hours",
                                                 "exceptional_working_hours",
                                                 "exceptional_working_hours_groups",
                                                 "idempotency_keys",
                                                 "users",
                                                 "images",
                                                 "image_categories",
                                                 "image_tags",
                                                 "image_facets",
                                                 "image_tag_counts",
                                                 "image_tags",
                                                 "image_facets",
                                                 "tags"};

TEST_F(ScratchResetTest, TruncateEmptiesEveryTableAndKeepsSequences) {
  migrateFromRoot();
  pool_->ExecScript(kOneRowEverywhere);
  int firstTag = pool_->Query({}, "SELECT id FROM tags")[0][0].as<int>();
  for (const auto& table : kAllTables) ASSERT_GE(rows(table), 1) << table;

  RecordingReporter reporter;
  db::TruncateTables(reporter, *pool_);
  EXPECT_THAT(reporter.lines, IsEmpty());
  EXPECT_THAT(reporter.fatals, IsEmpty());
  EXPECT_GE(reporter.helperCalls, 1);
  for (const auto& table : kEmptiedTables) EXPECT_EQ(rows(table), 0) << table;
  EXPECT_EQ(rows("business_settings"), 1);  // not among the emptied tables

  int nextTag =
      pool_->Query({}, "INSERT INTO tags (name) VALUES ('x') RETURNING id")[0][0].as<int>();
  EXPECT_GT(nextTag, firstTag);
}

TEST_F(ScratchResetTest, MissingTableGivesOneWarningAndTheRestAreEmptied) {
  migrateFromRoot();
  pool_->ExecScript(kOneRowEverywhere);
  pool_->ExecScript("DROP TABLE images");

  RecordingReporter reporter;
  db::TruncateTables(reporter, *pool_);
  EXPECT_THAT(reporter.fatals, IsEmpty());
  ASSERT_THAT(reporter.lines, SizeIs(1));
  EXPECT_THAT(reporter.lines[0], StartsWith("Warning: could not truncate images: "));
  EXPECT_THAT(reporter.lines[0], HasSubstr("does not exist"));
  for (const auto& table : kEmptiedTables) {
    if (table != "images") {
      EXPECT_EQ(rows(table), 0) << table;
    }
  }
}

// --- Reporter ----------------------------------------------------------------------------

TEST(ScratchReporter, LogfFormatsLikePrintf) {
  RecordingReporter reporter;
  std::string longText(5000, 'x');
  reporter.Logf("Warning: could not truncate %s: %s", "tags", "boom");
  reporter.Logf("%d%%", 42);
  reporter.Logf("%s|", longText.c_str());
  EXPECT_THAT(reporter.lines,
              ElementsAre("Warning: could not truncate tags: boom", "42%", longText + "|"));
}

// --- The test fixture built on the facility ------------------------------------------------

class DatabaseFixtureTest : public testsupport::DatabaseTest {
 protected:
  void startsEmptyThenLeavesARow() {
    ASSERT_EQ(ScratchPool().get(), &Scratch());
    EXPECT_EQ(Scratch().Query({}, "SELECT COUNT(*) FROM users")[0][0].as<int>(), 0);
    EXPECT_EQ(ScratchPool()
                  ->Query({},
                          "SELECT COUNT(*) FROM information_schema.tables "
                          "WHERE table_schema = 'public' AND table_type = 'BASE TABLE'")[0][0]
                  .as<int>(),
              23);
    Scratch().Query({}, "INSERT INTO users (n_first_name) VALUES ('left behind')");
  }
};

// Whichever of the two runs second sees the row of the first unless it was truncated.
TEST_F(DatabaseFixtureTest, RunsOnTheEmptiedScratchDatabase) { startsEmptyThenLeavesARow(); }
TEST_F(DatabaseFixtureTest, RunsOnTheEmptiedScratchDatabaseAgain) { startsEmptyThenLeavesARow(); }

}  // namespace
