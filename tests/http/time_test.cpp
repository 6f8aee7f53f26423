/*
 * Checks the time parsers and formatters against literal text. Postgres-style and RFC 3339 text go
 * through separate parsers, each returning an optional that is empty when the text is refused. An
 * accepted value is written back out in UTC, so one table covers both the parsed instant and its
 * formatting. Further tests cover the offset kept beside the instant, and whole-second instants
 * too far away for the parsers.
 */
#include <gtest/gtest.h>

#include "backend/timeutil/time.h"

namespace {

TEST(TimeParseTest, PostgresAndRFC3339Forms) {
  struct Case {
    std::string text;
    // Chooses the parser, and with it the rules: "2025-07-01 10:00:00" without an offset is read
    // as UTC by the Postgres one, while the RFC 3339 one refuses text with no offset.
    bool postgres;
    std::optional<std::string> utc;  // the instant written in UTC, nullopt when refused
  } cases[] = {
      {"2025-07-01 10:00:00+01", true, "2025-07-01T09:00:00Z"},
      {"2025-07-01 10:00:00.25+05:30", true, "2025-07-01T04:30:00.25Z"},
      {"2025-07-01 10:00:00.123456-00:00:36", true, "2025-07-01T10:00:36.123456Z"},
      {"2025-07-01 10:00:00", true, "2025-07-01T10:00:00Z"},
      {"2025-07-01T10:00:00Z", false, "2025-07-01T10:00:00Z"},
      {"2025-07-01T10:00:00.5-02:00", false, "2025-07-01T12:00:00.5Z"},
      {"2025-07-01T10:00:00", false, std::nullopt},
      {"2025-07-01 10:00:00Z", false, std::nullopt},
      {"2025-02-30T10:00:00Z", false, std::nullopt},
      {"2025-07-01T24:00:00Z", false, std::nullopt},
      {"2025-07-01T10:00:00+0100", false, std::nullopt},
      {"2025-07-01T10:00:00Zjunk", false, std::nullopt},
      {"", false, std::nullopt},
      // Outside what 64-bit nanoseconds hold: refused, never wrapped around.
      {"9999-12-31T23:59:59Z", false, std::nullopt},
      {"1600-01-01T00:00:00Z", false, std::nullopt},
      {"2261-12-31T23:59:59Z", false, "2261-12-31T23:59:59Z"},
      // A leap second counts as the next minute's first; neither it nor an offset may carry
      // the local time or the instant out of the range, where its written form is refused.
      {"2030-06-30T23:59:60Z", false, "2030-07-01T00:00:00Z"},
      {"2261-12-31T23:59:60Z", false, std::nullopt},
      {"2261-12-31 23:59:60.5", true, std::nullopt},
      {"2261-12-31T23:30:00-01:00", false, std::nullopt},
      {"2261-12-31 23:30:00-01", true, std::nullopt},
      {"2261-12-31T23:30:00+01:00", false, "2261-12-31T22:30:00Z"},
      {"1678-01-01T00:30:00+01:00", false, std::nullopt},
      {"1678-01-01T00:30:00-01:00", false, "1678-01-01T01:30:00Z"},
  };
  for (const auto& c : cases) {
    auto parsed = c.postgres ? timeutil::ParsePostgres(c.text) : timeutil::ParseRFC3339(c.text);
    // Acceptance is compared first because the optional is dereferenced below. A mismatch here
    // ends the test, so later rows do not run.
    ASSERT_EQ(parsed.has_value(), c.utc.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(timeutil::FormatForPostgres(parsed->instant), *c.utc) << c.text;
    }
  }
}

// The formatter takes the whole parsed value, not just its instant: the instant alone is 09:00:00Z
// and could not give back +01:00.
TEST(TimeParseTest, KeepsTheOffsetItWasGiven) {
  auto parsed = timeutil::ParseRFC3339("2025-07-01T10:00:00+01:00");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(timeutil::FormatRFC3339(*parsed), "2025-07-01T10:00:00+01:00");
}

}  // namespace

TEST(TimeFormatTest, WholeSecondsOfAnyFourDigitYearAsPostgresReadsThem) {
  using namespace std::chrono;
  const struct {
    // Counts whole seconds, so year 9999 fits here although the parsers refuse it.
    sys_seconds instant;
    const char* text;
  } cases[] = {
      {sys_days{year{2025} / 7 / 1} + seconds(86399), "2025-07-01T23:59:59Z"},
      {sys_days{year{9999} / 12 / 31} + seconds(86399), "9999-12-31T23:59:59Z"},
      {sys_days{year{1} / 1 / 1}, "0001-01-01T00:00:00Z"},
      {sys_days{year{0} / 12 / 31} + hours(23), "0001-12-31T23:00:00Z BC"},  // year 0 is 1 BC
      {sys_days{year{1600} / 1 / 1} - seconds(75), "1599-12-31T23:58:45Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeutil::FormatSecondsForPostgres(c.instant), c.text);
}
