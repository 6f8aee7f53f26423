/*
 * Prepares a scratch PostgreSQL database for tests: connects to it, rebuilds its schema from a
 * script file and empties its tables between uses. Pool comes first, since Migrate and
 * TruncateTables work through the pool it returns. A failure that leaves nothing to go on with is
 * given to Reporter::Fatal and followed by a return, so the code doesn't rely on Fatal to stop it.
 * A single drop or truncate that fails is only logged, and the loop goes on.
 */
#include "backend/db/scratch/scratch.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "backend/config/env.h"
#include "backend/db/conninfo.h"

namespace db {

namespace {

// Tables dropped before the schema script runs, in this order.
const char* const kDroppedTables[] = {
    "idempotency_keys",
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
    "business_settings",
};

// Sequences, enumerated types and functions dropped after the tables, in this order.
const char* const kDroppedItems[] = {
    "DROP SEQUENCE IF EXISTS invoice_number_seq",
    "DROP SEQUENCE IF EXISTS tags_id_seq",
    "DROP SEQUENCE IF EXISTS exceptional_working_hours_id_seq",
    "DROP SEQUENCE IF EXISTS exceptional_working_hours_groups_id_seq",
    "DROP TYPE IF EXISTS account_role CASCADE",
    "DROP TYPE IF EXISTS account_type CASCADE",
    "DROP TYPE IF EXISTS payment_type CASCADE",
    "DROP TYPE IF EXISTS payment_method CASCADE",
    "DROP TYPE IF EXISTS payment_status CASCADE",
    "DROP TYPE IF EXISTS booking_status CASCADE",
    "DROP TYPE IF EXISTS verification_purpose CASCADE",
    "DROP TYPE IF EXISTS admin_notification_reason CASCADE",
    "DROP FUNCTION IF EXISTS images_count_categories() CASCADE",
    "DROP FUNCTION IF EXISTS images_uncount_categories() CASCADE",
    "DROP FUNCTION IF EXISTS image_categories_rebuild() CASCADE",
    "DROP FUNCTION IF EXISTS images_index_tags() CASCADE",
    "DROP FUNCTION IF EXISTS images_unindex_tags() CASCADE",
    "DROP FUNCTION IF EXISTS image_tags_rebuild() CASCADE",
    "DROP FUNCTION IF EXISTS image_facet_key(text, text) CASCADE",
    "DROP FUNCTION IF EXISTS image_tag_key(text) CASCADE",
    "DROP FUNCTION IF EXISTS image_url_keys(text, text) CASCADE",
    "DROP FUNCTION IF EXISTS admin_notifications_notify() CASCADE",
};

// Tables emptied between uses, in this order.
const char* const kTruncatedTables[] = {
    "user_social_logins",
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
    "images",  // its TRUNCATE triggers empty the next four too
    "image_categories",
    "image_tags",
    "image_facets",
    "image_tag_counts",
    "tags",
};

// Where the schema script is looked for, relative to the working directory, in this order.
const char* const kScriptPaths[] = {
    "../../../init-scripts/init-script.sql",
    "../../init-scripts/init-script.sql",
    "../init-scripts/init-script.sql",
    "init-scripts/init-script.sql",
};

// Views, types and sequences are not counted: zero means no base table in public, and Migrate then
// skips every drop.
const char kCountTablesSQL[] =
    "SELECT COUNT(*) FROM information_schema.tables "
    "WHERE table_schema = 'public' AND table_type = 'BASE TABLE'";

// The error's text as one line: the server's messages end with a line break and may
// carry a detail or hint on lines of their own.
std::string errorText(const std::exception& e) {
  std::string text = e.what();
  // Breaks at the end are dropped and those inside become spaces, so "a\nb\n" gives "a b".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

// The whole file; false when it can't be opened or read to the end (a folder, say).
bool readWhole(const char* path, std::string& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  // On Linux a folder opens for reading, and fread then returns 0 just as it does at the end of a
  // file; only ferror tells the two apart.
  bool ok = !std::ferror(file);
  std::fclose(file);
  // Written only on success, so a path that fails leaves Migrate's script empty for the next one.
  if (ok) out = std::move(text);
  return ok;
}

}  // namespace

// Formats in two passes, one to measure and one to write, so a line may have any length that fits
// an int.
void Reporter::Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A pass uses up the list it is given, so the measuring one works on a copy and args is still
  // fresh for the second.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  // A format error (negative) or an empty result still logs, as an empty line.
  if (n > 0) {
    // One more for the NUL that vsnprintf writes: "abc" measures 3 and needs a buffer of 4, of
    // which line takes 3.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    line.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  Log(line);
}

// Conninfo leaves out an empty user or password, and libpq's own defaults then apply.
std::string DefaultScratchConnectionString() {
  return Conninfo({{"user", config::Getenv("POSTGRES_USER")},
                   {"password", config::Getenv("POSTGRES_PASSWORD")},
                   {"host", "localhost"},
                   {"port", "5432"},
                   {"dbname", "velmoria_test"},
                   {"sslmode", "disable"}});
}

std::string ScratchConnectionString() {
  std::string dsn = config::Getenv(kTestDatabaseVariable);
  // The variable replaces the default string whole; no field of the two is merged.
  return dsn.empty() ? DefaultScratchConnectionString() : dsn;
}

std::shared_ptr<ConnectionPool> Pool(Reporter& reporter) {
  reporter.Helper();
  std::shared_ptr<ConnectionPool> pool;
  try {
    PoolOptions options;
    options.connectionString = ScratchConnectionString();
    options.size = 4;
    options.statementTimeout = std::chrono::milliseconds(0);  // schema scripts take their time
    // The constructor only parses the connection string and opens nothing, so an unreachable
    // server shows up at the Ping below.
    pool = std::make_shared<ConnectionPool>(std::move(options));
  } catch (const std::exception& e) {
    reporter.Fatal("Failed to connect to test database: " + errorText(e));
    return nullptr;
  }
  try {
    pool->Ping(context::Context());
  } catch (const std::exception& e) {
    reporter.Fatal("Failed to ping test database: " + errorText(e));
    return nullptr;
  }
  return pool;
}

// Destructive: once public holds any base table, every listed table and item is dropped with its
// data, so pool must point at a database whose contents may be lost.
void Migrate(Reporter& reporter, ConnectionPool& pool) {
  reporter.Helper();

  long tables = 0;
  bool counted = false;
  try {
    tables = pool.Query({}, kCountTablesSQL)[0][0].as<long>();
    counted = true;
  } catch (const std::exception&) {
    // Nothing is dropped when the count can't be read; the script still runs.
  }

  if (counted && tables > 0) {
    reporter.Log("Database already has types, dropping and recreating for clean state...");
    for (const char* table : kDroppedTables) {
      try {
        // CASCADE also takes the foreign keys and views that depend on the table. Each drop is a
        // statement of its own transaction, so one that fails undoes none of the others.
        pool.Query({}, std::string("DROP TABLE IF EXISTS ") + table + " CASCADE");
      } catch (const std::exception& e) {
        reporter.Logf("Warning dropping table %s: %s (expected if using IF EXISTS)", table,
                      errorText(e).c_str());
      }
    }
    // After the tables, because the sequences are dropped without CASCADE, and PostgreSQL refuses
    // to drop one that a column default still uses.
    for (const char* statement : kDroppedItems) {
      try {
        pool.Query({}, statement);
      } catch (const std::exception& e) {
        reporter.Logf("Warning dropping item: %s", errorText(e).c_str());
      }
    }
  }

  std::string script;
  for (const char* path : kScriptPaths) {
    // The first path that reads ends the search, so the order of kScriptPaths decides which script
    // runs.
    if (readWhole(path, script)) break;
  }
  if (script.empty()) {
    reporter.Fatal("Could not find init-script.sql in any expected location");
    return;
  }

  reporter.Log("Running migration...");
  try {
    // Query would prepare the text, and a prepared statement holds only one command; ExecScript
    // sends all of them at once.
    pool.ExecScript(script);
  } catch (const std::exception& e) {
    reporter.Fatal("Failed to execute migration: " + errorText(e));
    return;
  }
}

void TruncateTables(Reporter& reporter, ConnectionPool& pool) {
  reporter.Helper();
  // Migrate's drop list also has business_settings and exceptional_group_applications; here they
  // are emptied only if a cascade reaches them.
  for (const char* table : kTruncatedTables) {
    try {
      // CASCADE also empties the tables whose foreign keys point at this one. Without RESTART
      // IDENTITY the sequences run on, so new rows don't start again at id 1.
      pool.Query({}, std::string("TRUNCATE TABLE ") + table + " CASCADE");
    } catch (const std::exception& e) {
      reporter.Logf("Warning: could not truncate %s: %s", table, errorText(e).c_str());
    }
  }
}

}  // namespace db
