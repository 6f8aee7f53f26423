// The programs' settings as read at start: good values, the defaults, and every fault named by
// its setting, all of them at once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "backend/config/bookings_settings.h"
#include "backend/config/portfolio_settings.h"
#include "backend/http/accept_backoff.h"

namespace {

using namespace std::chrono_literals;
using Values = std::map<std::string, std::string>;

// The names of the settings reader found fault with, in the order it met them.
std::vector<std::string> faulty(const config::Reader& reader) {
  // A fault begins with the setting's name, ended by a colon or a space; find_first_of stops at
  // whichever character comes first. "PORT: 70000 is out of range" gives PORT, and "JWT_SECRET is
  // not set" gives JWT_SECRET. With neither character present, the whole text would be kept.
  std::vector<std::string> names;
  for (const std::string& fault : reader.Faults()) {
    names.push_back(fault.substr(0, fault.find_first_of(": ")));
  }
  return names;
}

// Both programs' settings are read through one reader, which gathers the faults of both, so the
// check for faults has to follow both reads.
TEST(SettingsTest, DefaultsWhenOnlyTheSigningKeyIsSet) {
  config::Reader reader(config::Values({{"JWT_SECRET", "k"}}));
  config::PortfolioSettings portfolio = config::ReadPortfolioSettings(reader, {});
  config::BookingsSettings bookings = config::ReadBookingsSettings(reader, {});
  EXPECT_EQ(reader.Faults(), std::vector<std::string>{}) << "nothing else is required";

  const http::ServerOptions& server = portfolio.serving.server;
  EXPECT_EQ(server.address, "0.0.0.0");
  EXPECT_EQ(server.port, 8080) << "the portfolio's port";
  EXPECT_EQ(bookings.serving.server.port, 8081) << "the bookings' port";
  EXPECT_EQ(server.workers, 16);
  EXPECT_EQ(server.queueLimit, 512u);
  EXPECT_EQ(server.requestTimeout, 30000ms);
  EXPECT_EQ(server.queueTimeout, 2000ms);
  // This default comes from a function, so the test compares with the call and not with a fixed
  // number.
  EXPECT_EQ(server.maxConnections, http::DefaultMaxConnections());
  EXPECT_TRUE(server.accessLog) << "the access log is on unless \"off\"";
  EXPECT_TRUE(server.cors.allowedOrigins.empty());
  EXPECT_FALSE(portfolio.serving.operations) << "operational routes on the program's port";
  EXPECT_EQ(portfolio.serving.readyCache, 1000ms);

  const config::DatabaseSettings& database = portfolio.database;
  EXPECT_EQ(database.primary.port, "5432");
  // An unset host stays empty and is no fault.
  EXPECT_EQ(database.primary.host, "");
  EXPECT_EQ(database.pool.size, 10);
  EXPECT_EQ(database.pool.acquireTimeout, 5000ms);
  EXPECT_EQ(database.pool.statementTimeout, 15000ms);
  EXPECT_TRUE(database.pool.statementCache);
  EXPECT_FALSE(database.scratchRun);

  EXPECT_FALSE(portfolio.readDatabase) << "no standby without DB_READ_HOST";
  EXPECT_EQ(portfolio.publicShare.fraction, 0.5);
  EXPECT_EQ(portfolio.publicShare.statementTimeout, 2000ms);
  EXPECT_FALSE(portfolio.objectStore) << "no object store without S3_ENDPOINT";
  EXPECT_EQ(portfolio.tokenSecret, "k");
  // 64 shifted left by 20 is 67108864 bytes, or 64 MiB. The braces make the sum a size_t like the
  // setting.
  EXPECT_EQ(portfolio.uploadMaxBytes, size_t{64} << 20);
  EXPECT_EQ(portfolio.maxImagePixels, 100'000'000);

  const bookings::PackageSettings& rules = bookings.rules;
  EXPECT_EQ(rules.calendarDomain, "velmoria.co.uk");
  // The capacity is optional, and an empty one stands for no limit.
  EXPECT_FALSE(rules.writes.capacity) << "no capacity limit";
  EXPECT_EQ(rules.writes.idempotencyTtl, 24h);
  EXPECT_EQ(rules.slots.interval, 15min);
  EXPECT_EQ(rules.slots.minNotice, 0min);
  EXPECT_FALSE(rules.slots.withinOpeningHours);
}

// The settings checked in the test above get other values here, apart from the signing key, so one
// that was ignored would show up as its default. 65535 is the highest port allowed.
TEST(SettingsTest, GoodValuesAreTaken) {
  // Some values test how text is read: a trailing slash and a space in the list of origins,
  // brackets around an IPv6 address, a space in the password, and a fraction with no digit before
  // the point.
  Values values = {{"JWT_SECRET", "k"},
                   {"LISTEN_ADDR", "127.0.0.1"},
                   {"PORT", "65535"},
                   {"HTTP_WORKERS", "4"},
                   {"HTTP_QUEUE_LIMIT", "8"},
                   {"REQUEST_TIMEOUT_MS", "1500"},
                   {"QUEUE_TIMEOUT_MS", "250"},
                   {"MAX_CONNECTIONS", "100"},
                   {"ACCESS_LOG", "off"},
                   {"CORS_ALLOWED_ORIGINS", "https://a.example/, https://b.example"},
                   {"METRICS_ADDR", "[::1]:9090"},
                   {"READY_CACHE_MS", "50"},
                   {"POSTGRES_USER", "u"},
                   {"POSTGRES_PASSWORD", "p w"},
                   {"POSTGRES_HOST", "db"},
                   {"POSTGRES_PORT", "6543"},
                   {"POSTGRES_DB", "d"},
                   {"DB_POOL_SIZE", "3"},
                   {"DB_ACQUIRE_TIMEOUT_MS", "100"},
                   {"DB_STATEMENT_TIMEOUT_MS", "200"},
                   {"DB_STATEMENT_CACHE", "off"},
                   {"SCRATCH_RUN", "true"},
                   {"DB_READ_HOST", "standby"},
                   {"PUBLIC_POOL_SHARE", ".25"},
                   {"PUBLIC_STATEMENT_TIMEOUT_MS", "300"},
                   {"S3_ENDPOINT", "http://127.0.0.1:4568"},
                   {"S3_REGION", "eu-west-2"},
                   {"S3_CONNECT_TIMEOUT_MS", "7"},
                   {"UPLOAD_MAX_BYTES", "1024"},
                   {"IMAGE_MAX_PIXELS", "4000"},
                   {"CALENDAR_DOMAIN", "studio.example"},
                   {"BOOKING_CAPACITY", "2"},
                   {"IDEMPOTENCY_TTL_HOURS", "1"},
                   {"SLOT_INTERVAL_MINUTES", "30"},
                   {"MIN_NOTICE_MINUTES", "60"},
                   {"BOOKING_WITHIN_OPENING_HOURS", "on"}};
  config::Reader reader(config::Values(values));
  config::PortfolioSettings portfolio = config::ReadPortfolioSettings(reader, {});
  config::BookingsSettings bookings = config::ReadBookingsSettings(reader, {});
  // Stops the test here, since a refused value keeps its default and would only cause confusing
  // failures below.
  ASSERT_EQ(reader.Faults(), std::vector<std::string>{});

  const http::ServerOptions& server = portfolio.serving.server;
  EXPECT_EQ(server.address, "127.0.0.1");
  EXPECT_EQ(server.port, 65535);
  EXPECT_EQ(bookings.serving.server.port, 65535) << "PORT is each program's";
  EXPECT_EQ(server.workers, 4);
  EXPECT_EQ(server.queueLimit, 8u);
  EXPECT_EQ(server.requestTimeout, 1500ms);
  EXPECT_EQ(server.queueTimeout, 250ms);
  EXPECT_EQ(server.maxConnections, 100u);
  EXPECT_FALSE(server.accessLog);
  EXPECT_EQ(server.cors.allowedOrigins,
            (std::vector<std::string>{"https://a.example", "https://b.example"}));
  // The address is optional and is dereferenced next, so a missing one must end the test. The
  // brackets in "[::1]:9090" keep the address's own colons apart from the port's and are not part
  // of the host.
  ASSERT_TRUE(portfolio.serving.operations);
  EXPECT_EQ(portfolio.serving.operations->host, "::1");
  EXPECT_EQ(portfolio.serving.operations->port, 9090);
  EXPECT_EQ(portfolio.serving.readyCache, 50ms);

  const config::DatabaseSettings& database = portfolio.database;
  // Each value is quoted, so the space in "p w" stays inside the password and does not end it.
  EXPECT_EQ(db::ConnectionString(database.primary),
            "user='u' password='p w' host='db' port='6543' dbname='d'");
  EXPECT_EQ(database.pool.size, 3);
  EXPECT_EQ(database.pool.acquireTimeout, 100ms);
  EXPECT_EQ(database.pool.statementTimeout, 200ms);
  EXPECT_FALSE(database.pool.statementCache);
  EXPECT_TRUE(database.scratchRun);
  ASSERT_TRUE(portfolio.readDatabase);
  // The port is not taken over from the primary: that one uses 6543, while the standby falls back
  // to 5432.
  EXPECT_EQ(db::ConnectionString(*portfolio.readDatabase),
            "user='u' password='p w' host='standby' port='5432' dbname='d'")
      << "the standby with the primary's user, password and database";
  EXPECT_EQ(portfolio.publicShare.fraction, 0.25);
  EXPECT_EQ(portfolio.publicShare.statementTimeout, 300ms);
  ASSERT_TRUE(portfolio.objectStore);
  EXPECT_EQ(portfolio.objectStore->region, "eu-west-2");
  EXPECT_EQ(portfolio.objectStore->connectTimeout, 7ms);
  // Not set above, so this is the default next to a connect timeout that was set.
  EXPECT_EQ(portfolio.objectStore->requestTimeout, 60000ms);
  EXPECT_EQ(portfolio.uploadMaxBytes, 1024u);
  EXPECT_EQ(portfolio.maxImagePixels, 4000);

  const bookings::PackageSettings& rules = bookings.rules;
  EXPECT_EQ(rules.calendarDomain, "studio.example");
  // An empty optional never equals a number, so this also proves that a limit is present.
  EXPECT_EQ(rules.writes.capacity, 2);
  EXPECT_EQ(rules.writes.idempotencyTtl, 1h);
  EXPECT_EQ(rules.slots.interval, 30min);
  EXPECT_EQ(rules.slots.minNotice, 60min);
  EXPECT_TRUE(rules.slots.withinOpeningHours);
}

// Values that mean the same as unset or as the default, kept as they always were.
TEST(SettingsTest, ValuesThatMeanTheDefault) {
  // Each case gives one setting, and all six are then checked, so a value must leave its own
  // setting at the default and not disturb the other five.
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"BOOKING_CAPACITY", "0"},                // no limit, as unset
      {"MIN_NOTICE_MINUTES", "0"},              // the default itself
      {"ACCESS_LOG", "on"},                     // anything but "off"
      {"DB_STATEMENT_CACHE", "yes"},            // anything but "off"
      {"BOOKING_WITHIN_OPENING_HOURS", "yes"},  // anything but "on"
      {"PORT", ""},                             // empty is unset
  };
  for (const auto& c : cases) {
    config::Reader reader(config::Values({{"JWT_SECRET", "k"}, {c.name, c.value}}));
    config::BookingsSettings settings = config::ReadBookingsSettings(reader, {});
    // Shows that the value was accepted, and not refused with the default kept in its place.
    EXPECT_EQ(reader.Faults(), std::vector<std::string>{}) << c.name << "=" << c.value;
    // A capacity of 0 must become an empty optional; kept as the number 0 it would read as a
    // limit.
    EXPECT_FALSE(settings.rules.writes.capacity) << c.name << "=" << c.value;
    EXPECT_EQ(settings.rules.slots.minNotice, 0min) << c.name << "=" << c.value;
    EXPECT_TRUE(settings.serving.server.accessLog) << c.name << "=" << c.value;
    EXPECT_TRUE(settings.database.pool.statementCache) << c.name << "=" << c.value;
    EXPECT_FALSE(settings.rules.slots.withinOpeningHours) << c.name << "=" << c.value;
    EXPECT_EQ(settings.serving.server.port, 8081) << c.name << "=" << c.value;
  }
}

// Each kind of fault, named by its setting; the setting keeps its default.
TEST(SettingsTest, EachFaultIsNamedBySetting) {
  // One bad value per case. Numbers too large for 32 bits (99999999999) or even for 64 bits
  // (99999999999999999999) must be called out of range, not malformed, while a unit or a decimal
  // point makes a value no whole number.
  struct Case {
    const char* name;
    const char* value;
    const char* says;  // part of the fault's text
  } cases[] = {
      {"PORT", "70000", "out of range (1 to 65535)"},
      {"PORT", "0", "out of range"},
      {"PORT", "80x", "not a whole number"},
      {"HTTP_WORKERS", "-1", "out of range"},
      {"HTTP_WORKERS", "99999999999", "out of range"},
      {"HTTP_QUEUE_LIMIT", "many", "not a whole number"},
      {"REQUEST_TIMEOUT_MS", "1.5", "not a whole number"},
      {"QUEUE_TIMEOUT_MS", "0", "out of range"},
      {"MAX_CONNECTIONS", "99999999999999999999", "out of range"},
      {"READY_CACHE_MS", "1s", "not a whole number"},
      {"METRICS_ADDR", "9090", "must be host:port"},
      {"METRICS_ADDR", "localhost:65536", "must be host:port"},
      {"METRICS_ADDR", ":9090", "must be host:port"},
      {"DB_POOL_SIZE", "0", "out of range"},
      {"DB_ACQUIRE_TIMEOUT_MS", "five", "not a whole number"},
      {"DB_STATEMENT_TIMEOUT_MS", "-5", "out of range"},
      {"PUBLIC_POOL_SHARE", "1.5", "not a decimal fraction above 0 and at most 1"},
      {"PUBLIC_STATEMENT_TIMEOUT_MS", "0", "out of range"},
      {"S3_CONNECT_TIMEOUT_MS", "x", "not a whole number"},
      {"UPLOAD_MAX_BYTES", "64M", "not a whole number"},
      {"IMAGE_MAX_PIXELS", "0", "out of range"},
  };
  for (const auto& c : cases) {
    // S3_ENDPOINT is given because there is no object store without it, and one case is about that
    // store's connect timeout.
    config::Reader reader(config::Values(
        {{"JWT_SECRET", "k"}, {"S3_ENDPOINT", "http://127.0.0.1:1"}, {c.name, c.value}}));
    config::PortfolioSettings settings = config::ReadPortfolioSettings(reader, {});
    // The whole list is compared, so one bad value may cause one fault and no more. It is an
    // ASSERT because the next check reads the first element, which must exist.
    ASSERT_EQ(faulty(reader), std::vector<std::string>{c.name}) << c.name << "=" << c.value;
    EXPECT_NE(reader.Faults()[0].find(c.says), std::string::npos)
        << c.name << "=" << c.value << ": " << reader.Faults()[0];
    // For the PORT cases this shows that the refused number is not used: 70000 is reported and the
    // port stays 8080. For the others it shows that the port is unaffected.
    EXPECT_EQ(settings.serving.server.port, 8080) << c.name << "=" << c.value;
  }
  // These settings belong to the bookings rules, so they are read with ReadBookingsSettings, and
  // only the name in the fault is checked. A capacity of -1 is a fault, although 0 is accepted as
  // no limit.
  struct BookingsCase {
    const char* name;
    const char* value;
  } bookingsCases[] = {{"BOOKING_CAPACITY", "-1"},
                       {"IDEMPOTENCY_TTL_HOURS", "0"},
                       {"SLOT_INTERVAL_MINUTES", "15m"},
                       {"MIN_NOTICE_MINUTES", "-30"}};
  for (const auto& c : bookingsCases) {
    config::Reader reader(config::Values({{"JWT_SECRET", "k"}, {c.name, c.value}}));
    // The settings returned are not needed; the call is made for the faults it leaves in the
    // reader.
    config::ReadBookingsSettings(reader, {});
    EXPECT_EQ(faulty(reader), std::vector<std::string>{c.name}) << c.name << "=" << c.value;
  }
}

TEST(SettingsTest, AMissingSigningKeyIsAFault) {
  // An empty key counts as unset, so both maps must give the same single fault.
  for (Values values : {Values{}, Values{{"JWT_SECRET", ""}}}) {
    config::Reader reader(config::Values(values));
    config::ReadBookingsSettings(reader, {});
    EXPECT_EQ(reader.Faults(), std::vector<std::string>{"JWT_SECRET is not set"});
  }
}

// Five bad values and a missing key must give six faults, so one bad setting does not stop the
// reading of the rest.
TEST(SettingsTest, EveryFaultIsReportedTogether) {
  config::Reader reader(config::Values({{"PORT", "70000"},
                                        {"DB_POOL_SIZE", "ten"},
                                        {"PUBLIC_POOL_SHARE", "2"},
                                        {"METRICS_ADDR", "nowhere"},
                                        {"UPLOAD_MAX_BYTES", "-1"}}));
  config::ReadPortfolioSettings(reader, {});
  // The faults stand in the order the settings are read, not in the order given above:
  // METRICS_ADDR comes before DB_POOL_SIZE. Moving a read inside ReadPortfolioSettings therefore
  // changes this list. The upper limit for UPLOAD_MAX_BYTES is the largest signed 64-bit number.
  EXPECT_EQ(reader.Faults(),
            (std::vector<std::string>{
                "PORT: 70000 is out of range (1 to 65535)",
                "METRICS_ADDR: must be host:port, not \"nowhere\"",
                "DB_POOL_SIZE: \"ten\" is not a whole number",
                "PUBLIC_POOL_SHARE: \"2\" is not a decimal fraction above 0 and at most 1",
                "JWT_SECRET is not set",
                "UPLOAD_MAX_BYTES: -1 is out of range (1 to 9223372036854775807)"}));
}

// The --scratch flag supplies database settings only where none is given, so the test sets the
// host and leaves the user and the name unset.
TEST(SettingsTest, ScratchFillsTheUnsetDatabaseSettingsAndMarksTheRun) {
  // Arrays and not literals, because argv holds pointers to writable characters.
  char program[] = "bookings", flag[] = "--scratch";
  char* argv[] = {program, flag};
  config::CommandLine scratch = config::ReadCommandLine(2, argv);
  EXPECT_TRUE(scratch.scratch);
  // The same argv with a count of 1 ends before the flag, so it must not be seen.
  EXPECT_FALSE(config::ReadCommandLine(1, argv).scratch) << "no flag";

  config::Reader reader(config::Values({{"JWT_SECRET", "k"}, {"POSTGRES_HOST", "db"}}));
  config::DatabaseSettings database = config::ReadBookingsSettings(reader, scratch).database;
  EXPECT_EQ(database.primary.user, "myuser");
  EXPECT_EQ(database.primary.host, "db") << "a set value stays";
  EXPECT_EQ(database.primary.name, "velmoria_test");
  // The flag alone marks the run here; in GoodValuesAreTaken the mark comes from SCRATCH_RUN.
  EXPECT_TRUE(database.scratchRun);
  // The same reader is used again without the flag, so this also shows that the scratch values
  // were not kept in it.
  EXPECT_EQ(config::ReadBookingsSettings(reader, {}).database.primary.user, "")
      << "no scratch defaults without the flag";
}

}  // namespace
