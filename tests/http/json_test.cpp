/*
 * Compares encoded JSON with the exact text expected, so a change in escaping, number format,
 * spacing or member order fails. Strings and doubles are appended to an empty buffer by two small
 * helpers, while times and whole objects go through a JsonWriter whose text is read at the end.
 * Most tests are tables of an input and its output; the last one nests a type with its own
 * WriteJson inside a list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "backend/http/json.h"

namespace {

using namespace std::chrono;

std::string encodeString(std::string_view text) {
  std::string out;
  http::AppendJsonString(out, text);
  return out;
}

std::string encodeDouble(double value) {
  std::string out;
  http::AppendJsonDouble(out, value);
  return out;
}

TEST(JsonStringTest, EscapesLikeTheReplyRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a<b", R"("a\u003cb")"},
      {"x>y&z", R"("x\u003ey\u0026z")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"line\nfeed\rtab\t", R"("line\nfeed\rtab\t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"\b\f", R"("\b\f")"},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Invalid UTF-8: a lone continuation byte, a truncated sequence, an
      // overlong form, a surrogate, and a byte that never starts a sequence.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xff", R"("\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeString(c.in), c.out) << c.out;
}

// The cases sit on both sides of each switch of notation: 0.000001 stays decimal while 1e-7 does
// not, and 1e20 is written out in 21 digits while 1e21 gets an exponent. Negative zero keeps its
// sign.
TEST(JsonNumberTest, ShortestRoundTripWithExponentOutsideTheDecimalRange) {
  struct Case {
    double in;
    std::string out;
  } cases[] = {
      {50, "50"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {123456789e13, "1.23456789e+21"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {-0.0, "-0"},
      {0, "0"},
      {-45.75, "-45.75"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeDouble(c.in), c.out) << c.out;
  // JSON has no notation for NaN.
  EXPECT_EQ(encodeDouble(std::nan("")), "null");
}

TEST(JsonTimeTest, RFC3339WithTrimmedFractionAndOffset) {
  // Builds the instant in UTC; the offset stands beside it in each case and changes only how the
  // instant is written.
  auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns) {
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) +
           seconds(s) + nanoseconds(ns);
  };
  // In the last case 03:04:05 UTC at an offset of -19,800 seconds, or -05:30, becomes 21:34:05 on
  // the day before, and 120,000 ns become .00012 once the trailing zeros are cut.
  struct Case {
    timeutil::Time in;
    std::string out;
  } cases[] = {
      {{at(2025, 7, 1, 9, 0, 0, 0), seconds(0)}, R"("2025-07-01T09:00:00Z")"},
      {{at(2025, 7, 1, 9, 0, 0, 500000000), seconds(3600)}, R"("2025-07-01T10:00:00.5+01:00")"},
      {{at(2025, 1, 2, 3, 4, 5, 123456789), seconds(0)}, R"("2025-01-02T03:04:05.123456789Z")"},
      {{at(2025, 1, 2, 3, 4, 5, 120000), seconds(-(5 * 3600 + 1800))},
       R"("2025-01-01T21:34:05.00012-05:30")"},
  };
  for (const auto& c : cases) {
    http::JsonWriter json;
    json.Time(c.in);
    EXPECT_EQ(json.str(), c.out);
  }
}

// Its WriteJson is how the writer encodes each element when a list of these is given to Member.
struct Line {
  std::string name;
  std::optional<double> price;
  std::optional<std::vector<std::string>> tags;
  void WriteJson(http::JsonWriter& json) const {
    json.BeginObject().Member("name", name).Member("price", price).Member("tags", tags).EndObject();
  }
};

TEST(JsonWriterTest, MembersInOrderWithoutSpacesNullAndEmptyLists) {
  // An empty list and an absent one must stay distinct: the first line's tags become [], the
  // second's become null.
  std::vector<Line> lines = {{"a&b", 12.5, std::vector<std::string>{}},
                             {"c", std::nullopt, std::nullopt}};
  http::JsonWriter json;
  json.BeginObject().Member("lines", lines).Member("count", 2).Member("ok", true).EndObject();
  EXPECT_EQ(json.str(), R"({"lines":[{"name":"a\u0026b","price":12.5,"tags":[]},)"
                        R"({"name":"c","price":null,"tags":null}],"count":2,"ok":true})");
}

}  // namespace
