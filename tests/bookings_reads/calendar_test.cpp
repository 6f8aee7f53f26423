// The calendar export: the text of the file, checked whole and with libical,
// and GET /api/bookings/{id}/calendar against the real database.
#include "backend/handlers/bookings/calendar.h"

#include <date/tz.h>
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/bookings_reads/fixtures.h"

namespace {

using bookings::CalendarEnvironment;
using bookingsreads::Text;
using timeutil::Nanos;

// The text must be valid RFC 3339, as the parse result is used without a check.
Nanos At(const char* rfc3339) { return timeutil::ParseRFC3339(rfc3339)->instant; }

// A clock that gives the instants in turn, then keeps giving the last one.
std::function<Nanos()> ClockOf(std::vector<Nanos> instants) {
  // The counter is shared, so copies of the function continue one sequence and do not start again.
  // With two instants the calls use index 0, 1, 1 and so on. At least one instant is needed,
  // because size() - 1 would wrap round for an empty list.
  auto next = std::make_shared<size_t>(0);
  return [instants, next] { return instants[std::min((*next)++, instants.size() - 1)]; };
}

std::function<timeutil::Time(Nanos)> ZoneOf(const char* name) {
  // Throws if the time zone database does not know the name.
  const date::time_zone* zone = date::locate_zone(name);
  return [zone](Nanos t) {
    // The offset is looked up for each instant, so London gives one hour in July and none in
    // January. Only the lookup is cut to whole seconds; the instant keeps its fraction.
    return timeutil::Time{t, zone->get_info(date::floor<std::chrono::seconds>(t)).offset};
  };
}

// The two readings differ on purpose. The first, with its nanoseconds, appears in the UID and the
// second, one second later, in DTSTAMP, so the expected text also fixes the order in which
// generateICS reads the clock. Each call makes a new clock that starts at the first reading.
CalendarEnvironment FixedEnvironment() {
  return CalendarEnvironment{"studio.example",
                             ClockOf({Nanos(std::chrono::nanoseconds(1751362200123456789)),
                                      Nanos(std::chrono::nanoseconds(1751362201000000000))}),
                             ZoneOf("Europe/London")};
}

// libical's reading of a file; the caller frees it.
struct Parsed {
  explicit Parsed(const std::string& text) : root(icalparser_parse_string(text.c_str())) {}
  // The object owns the parsed tree and frees it here, so components and strings taken from it
  // must not be used after it is gone.
  ~Parsed() {
    if (root) icalcomponent_free(root);
  }
  // Null when the text did not parse or holds no event.
  icalcomponent* event() const {
    return root ? icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT) : nullptr;
  }
  icalcomponent* root;
};

// The whole file that FixedEnvironment gives, with the values of lines 9 to 13.
std::string CalendarText(const std::string& start, const std::string& end,
                         const std::string& summary, const std::string& description,
                         const std::string& status) {
  // The values go in as given, so callers must pass them already escaped. UID and DTSTAMP are
  // fixed and hold only for the first export from a FixedEnvironment clock.
  const std::string lines[] = {"BEGIN:VCALENDAR",
                               "VERSION:2.0",
                               "PRODID:-//Velmoria//Booking//EN",
                               "CALSCALE:GREGORIAN",
                               "METHOD:PUBLISH",
                               "BEGIN:VEVENT",
                               "UID:booking-1751362200123456789@studio.example",
                               "DTSTAMP:20250701T093001Z",
                               "DTSTART:" + start,
                               "DTEND:" + end,
                               "SUMMARY:" + summary,
                               "DESCRIPTION:" + description,
                               "STATUS:" + status,
                               "END:VEVENT",
                               "END:VCALENDAR"};
  std::string text;
  // Newlines go between lines only, so the text ends without one.
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// The fraction of a second is dropped: 09:00:00.9Z becomes 10:00:00 in London's summer time. "\\n"
// is a backslash and an n, the escaped line break inside DESCRIPTION. The literal is split after
// \xA3 because the digits of the price would otherwise be read as part of the hex escape.
TEST(GenerateICS, WholeTextOfAnEventWithNotes) {
  EXPECT_EQ(
      bookings::generateICS(FixedEnvironment(), {"Brows", "Cut"}, At("2025-07-01T09:00:00.9Z"),
                            At("2025-07-01T11:00:00.9Z"), "confirmed", "Side fringe", 125),
      CalendarText("20250701T100000", "20250701T120000", "Velmoria: Brows, Cut",
                   "Status: confirmed\\nServices: Brows, Cut\\nPrice: \xC2\xA3"
                   "125.00\\nNotes: Side fringe",
                   "confirmed"));
}

TEST(GenerateICS, NoServicesAndNoNotes) {
  const std::string ics = bookings::generateICS(FixedEnvironment(), {}, At("2025-01-15T09:00:00Z"),
                                                At("2025-01-15T10:00:00Z"), "pending", "", 0);
  // The line breaks at both ends make the match cover the whole line, so extra text after the
  // title would fail.
  EXPECT_NE(ics.find("\nSUMMARY:Velmoria Appointment\n"), std::string::npos) << ics;
  // Without services the list stays as an empty part and a price of 0 is still written; only the
  // notes part is left out.
  EXPECT_NE(ics.find("\nDESCRIPTION:Status: pending\\nServices: \\nPrice: \xC2\xA3"
                     "0.00\n"),
            std::string::npos)
      << ics;
  EXPECT_EQ(ics.find("Notes"), std::string::npos);
}

TEST(GenerateICS, StartAndEndAreWallClockTimesOfTheZone) {
  // The rows cover a summer and a winter offset, a change of year and a change of day. In New York
  // 03:00Z on 1 July is 23:00 on 30 June, as the offset is then minus four hours. Seconds are cut
  // and not rounded: 59.999 stays 59.
  const struct {
    const char* zone;
    const char* start;
    const char* end;
    const char* dtstart;
    const char* dtend;
  } cases[] = {
      {"Europe/London", "2025-07-01T09:00:00Z", "2025-07-01T10:00:00Z", "20250701T100000",
       "20250701T110000"},
      {"Europe/London", "2025-01-15T09:00:59.999Z", "2025-01-15T10:00:59.999Z", "20250115T090059",
       "20250115T100059"},
      // The clocks go back within the appointment: both ends show 01:30.
      {"Europe/London", "2025-10-26T00:30:00Z", "2025-10-26T01:30:00Z", "20251026T013000",
       "20251026T013000"},
      {"Etc/UTC", "2025-12-31T23:30:00Z", "2026-01-01T00:30:00Z", "20251231T233000",
       "20260101T003000"},
      {"America/New_York", "2025-07-01T03:00:00Z", "2025-07-01T05:00:00Z", "20250630T230000",
       "20250701T010000"},
  };
  for (const auto& c : cases) {
    CalendarEnvironment env = FixedEnvironment();
    // Only the zone is replaced; the clock has no bearing on DTSTART and DTEND.
    env.inZone = ZoneOf(c.zone);
    const std::string ics =
        bookings::generateICS(env, {"Cut"}, At(c.start), At(c.end), "pending", "", 0);
    EXPECT_NE(ics.find(std::string("\nDTSTART:") + c.dtstart + "\n"), std::string::npos)
        << c.zone << " " << c.start << "\n"
        << ics;
    EXPECT_NE(ics.find(std::string("\nDTEND:") + c.dtend + "\n"), std::string::npos)
        << c.zone << " " << c.end << "\n"
        << ics;
  }
}

TEST(GenerateICS, PriceHasTwoRoundedDecimals) {
  // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12 and
  // 0.38. 2.675 is stored slightly below its written value and so gives 2.67. 0.1 + 0.2 is
  // slightly more than 0.3 and shows as 0.30.
  const struct {
    double price;
    const char* text;
  } cases[] = {{0, "0.00"},     {125, "125.00"},     {12.5, "12.50"},
               {0.125, "0.12"}, {0.375, "0.38"},     {2.675, "2.67"},
               {-10, "-10.00"}, {1e6, "1000000.00"}, {0.1 + 0.2, "0.30"}};
  for (const auto& c : cases) {
    const std::string ics =
        bookings::generateICS(FixedEnvironment(), {}, At("2025-07-01T09:00:00Z"),
                              At("2025-07-01T10:00:00Z"), "pending", "", c.price);
    EXPECT_NE(ics.find(std::string("Price: \xC2\xA3") + c.text + "\n"), std::string::npos)
        << c.price << "\n"
        << ics;
  }
}

TEST(EscapeText, KeepsEveryValueOnItsLine) {
  // Backslash, comma and semicolon gain a backslash, so a,b;c\d becomes a\,b\;c\\d. CRLF, a lone
  // CR and a lone LF each become one escaped break. Tabs, quotes, colons and UTF-8 text stay as
  // they are. The row with a NUL passes a length because a string made from the bare literal would
  // end at the NUL.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a,b;c\\d", "a\\,b\\;c\\\\d"},
      {"line1\nline2", "line1\\nline2"},
      {"crlf\r\nend", "crlf\\nend"},
      {"cr\rend", "cr\\nend"},
      {"\n\n", "\\n\\n"},
      {"tab\there", "tab\there"},
      {std::string("nul\0bell\x07"
                   "del\x7f",
                   12),
       "nulbelldel"},
      {"\xC2\xA3 caf\xC3\xA9 \xE2\x9C\x93", "\xC2\xA3 caf\xC3\xA9 \xE2\x9C\x93"},
      {"colon: \"quoted\"", "colon: \"quoted\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bookings::EscapeText(c.in), c.out) << c.in;
}

TEST(GenerateICS, ValuesCannotInjectPropertiesForAnICalendarParser) {
  // Lines that look like properties of their own, ended by both LF and CRLF. If one of the breaks
  // were written raw, a parser would see a second event or a second DTSTART.
  const std::string notes =
      "Bring a photo\nEND:VEVENT\nBEGIN:VEVENT\nSUMMARY:Free\r\nDTSTART:20250101T000000";
  const std::string name = "Cut, colour; \\style";
  const std::string ics =
      bookings::generateICS(FixedEnvironment(), {name, "Brows"}, At("2025-07-01T09:00:00Z"),
                            At("2025-07-01T11:00:00Z"), "re-schedule", notes, 40);

  // Counting starts at 1 because the last line has no break after it: 14 breaks make 15 lines, the
  // same number as in CalendarText. Long values must therefore stay on one line too.
  size_t lines = 1;
  for (char ch : ics) lines += ch == '\n';
  EXPECT_EQ(lines, 15u);
  EXPECT_NE(ics.back(), '\n');

  // libical undoes the escaping, so the checks below compare the values a calendar program would
  // see with the ones passed in.
  Parsed parsed(ics);
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_EQ(icalcomponent_isa(parsed.root), ICAL_VCALENDAR_COMPONENT);
  EXPECT_EQ(icalcomponent_count_errors(parsed.root), 0);
  EXPECT_EQ(icalcomponent_count_components(parsed.root, ICAL_VEVENT_COMPONENT), 1);
  icalcomponent* event = parsed.event();
  ASSERT_NE(event, nullptr);
  EXPECT_STREQ(icalcomponent_get_uid(event), "booking-1751362200123456789@studio.example");
  EXPECT_STREQ(icalcomponent_get_summary(event), ("Velmoria: " + name + ", Brows").c_str());
  // The breaks come back as real line breaks inside one value. The CRLF after "Free" returns as a
  // single LF, since escaping does not keep the difference.
  EXPECT_EQ(icalcomponent_get_description(event),
            "Status: re-schedule\nServices: " + name +
                ", Brows\nPrice: \xC2\xA3"
                "40.00\nNotes: " +
                "Bring a photo\nEND:VEVENT\nBEGIN:VEVENT\nSUMMARY:Free\nDTSTART:20250101T000000");
  // One of each, although the notes contain the text of both properties.
  EXPECT_EQ(icalcomponent_count_properties(event, ICAL_DTSTART_PROPERTY), 1);
  EXPECT_EQ(icalcomponent_count_properties(event, ICAL_SUMMARY_PROPERTY), 1);

  icaltimetype start = icalcomponent_get_dtstart(event);
  EXPECT_EQ(icaltime_as_ical_string(start), std::string("20250701T100000"));
  EXPECT_FALSE(icaltime_is_utc(start));  // floating: wall-clock time
  EXPECT_EQ(icaltime_as_ical_string(icalcomponent_get_dtend(event)),
            std::string("20250701T120000"));
  // DTSTAMP is written in UTC with a Z, unlike the floating start and end.
  EXPECT_EQ(icaltime_as_ical_string(icalcomponent_get_dtstamp(event)),
            std::string("20250701T093001Z"));
}

class CalendarRouteTest : public bookingsreads::BookingsReadTest {
 protected:
  // Serves the routes again with the calendar's clock and zone fixed.
  void UseFixedEnvironment() {
    // Call this before the first request. Only the first export afterwards matches CalendarText,
    // because the clock then stays on its last reading and a later UID would differ.
    bookings::Deps deps = testsupport::BookingsDeps();
    deps.calendar = FixedEnvironment();
    // The running server uses router_, so it is stopped before the router is replaced and started
    // again once the routes are registered.
    server_.reset();
    router_ = http::Router();
    bookings::RegisterRoutes(router_, deps);
    server_ = std::make_unique<testsupport::TestServer>(router_);
  }
  std::string calendar(const std::string& bookingId) {
    return "/api/bookings/" + bookingId + "/calendar";
  }
  // The body of a successful export.
  std::string exportOf(const std::string& bookingId, const std::string& userId) {
    auto reply = Get(calendar(bookingId), userId);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The body is
    // returned even after a failure.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  }
  // Minutes from DTSTART to DTEND, both read by libical.
  int minutesLong(const std::string& ics) {
    Parsed parsed(ics);
    // No export has a negative length, so -1 fails the caller's comparison instead of passing a
    // null event to libical.
    if (!parsed.event()) return -1;
    icaltimetype start = icalcomponent_get_dtstart(parsed.event());
    icaltimetype end = icalcomponent_get_dtend(parsed.event());
    // Start and end are floating times converted in the same way, so the zone cancels out: 10:00
    // to 11:30 is 5400 seconds, or 90 minutes. The result is the wall-clock difference, which
    // equals the real length only if the clocks do not change in between.
    return static_cast<int>((icaltime_as_timet(end) - icaltime_as_timet(start)) / 60);
  }
};

TEST_F(CalendarRouteTest, ExportsTheWholeFileWithItsHeaders) {
  UseFixedEnvironment();
  const std::string owner = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00", "confirmed",
                                       std::string("Bring a photo\nof the style"));
  // The line's own 85 and 90 replace the service's 40 and 30, hence the price of 85.00 and the end
  // at 11:30 for a start at 10:00 London time.
  aLine(booking, aService("Cut, colour; \\style", "40", "30"), std::string("85"),
        std::string("90"));

  auto reply = Get(calendar(booking), owner);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.Get("Content-Type"), "text/calendar; charset=utf-8");
  // The file name carries the booking's id, while the UID inside the file does not.
  EXPECT_EQ(reply.headers.Get("Content-Disposition"),
            "attachment; filename=\"booking-" + booking + ".ics\"");
  EXPECT_EQ(
      reply.body,
      CalendarText("20250701T100000", "20250701T113000", "Velmoria: Cut\\, colour\\; \\\\style",
                   "Status: confirmed\\nServices: Cut\\, colour\\; \\\\style\\nPrice: \xC2\xA3"
                   "85.00\\nNotes: Bring a photo\\nof the style",
                   "confirmed"));
}

TEST_F(CalendarRouteTest, BookingWithoutLinesLastsAnHour) {
  const std::string owner = aCustomer();
  // Empty notes, as opposed to none at all, must also leave the notes part out.
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00", "pending", std::string(""));
  const std::string ics = exportOf(booking, owner);
  EXPECT_NE(ics.find("\nSUMMARY:Velmoria Appointment\n"), std::string::npos) << ics;
  EXPECT_NE(ics.find("Services: \\nPrice: \xC2\xA3"
                     "0.00\n"),
            std::string::npos)
      << ics;
  EXPECT_EQ(ics.find("Notes"), std::string::npos) << ics;  // empty notes: no part
  // There are no durations to add up, so the export falls back to 60 minutes.
  EXPECT_EQ(minutesLong(ics), 60);
}

TEST_F(CalendarRouteTest, PriceAndLengthFromLinesWithServiceRows) {
  const std::string owner = aCustomer();
  const struct {
    const char* name;
    // nullopt keeps the service's own value. In the first row 40 + 85 gives 125.00 and 30 + 90
    // gives 120 minutes; in the second the 45 replaces A's 30 while its price of 40 stays. In the
    // third nothing has a duration, so the length is the default 60.
    std::vector<std::pair<Text, Text>> lines;  // (override price, override minutes) on services
    int minutes;
    const char* price;
  } cases[] = {
      // Services: A 40/30 min, B 60/90 min, C no price, no duration.
      {"list price and override",
       {{std::nullopt, std::nullopt}, {std::string("85"), std::nullopt}},
       120,
       "125.00"},
      {"override duration", {{std::nullopt, std::string("45")}}, 45, "40.00"},
      {"no line has a duration", {{std::nullopt, std::nullopt}}, 60, "0.00"},
  };
  const std::string a = aService("A", "40", "30");
  const std::string b = aService("B", "60", "90");
  const std::string c = aService("C", std::nullopt, std::nullopt);
  // Runs parallel to cases: line j of row i books servicesOf[i][j], so both the rows and their
  // lengths must match.
  const std::vector<std::vector<std::string>> servicesOf = {{a, b}, {a}, {c}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A new booking for each row, so that lines of earlier rows do not add to the sums.
    const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00");
    for (size_t j = 0; j < cases[i].lines.size(); ++j)
      aLine(booking, servicesOf[i][j], cases[i].lines[j].first, cases[i].lines[j].second);
    const std::string ics = exportOf(booking, owner);
    EXPECT_EQ(minutesLong(ics), cases[i].minutes) << cases[i].name;
    EXPECT_NE(ics.find(std::string("Price: \xC2\xA3") + cases[i].price + "\n"), std::string::npos)
        << cases[i].name << "\n"
        << ics;
  }
}

TEST_F(CalendarRouteTest, TwoLinesAreListedTogether) {
  const std::string owner = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00");
  aLine(booking, aService("Brows", "40", "30"));
  aLine(booking, aService("Lashes", "60", "90"), std::string("85"));
  const std::string ics = exportOf(booking, owner);
  // The order of the names is left open here, so either one passes; the sums do not depend on it.
  const bool inOrder = ics.find("SUMMARY:Velmoria: Brows, Lashes\n") != std::string::npos;
  const bool reversed = ics.find("SUMMARY:Velmoria: Lashes, Brows\n") != std::string::npos;
  EXPECT_TRUE(inOrder || reversed) << ics;
  EXPECT_NE(ics.find("Price: \xC2\xA3"
                     "125.00\n"),
            std::string::npos)
      << ics;
  EXPECT_EQ(minutesLong(ics), 120);
}

TEST_F(CalendarRouteTest, LineWithoutServiceRowIsLeftOut) {
  const std::string owner = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00");
  aLine(booking, aService("Brows", "40", "30"));
  const std::string gone = aService("Gone", "99", "99");
  // These overrides would make the price 50.00 and the length 40 minutes if the line counted. The
  // booking detail does count the overrides of such a line; the export does not.
  aLine(booking, gone, std::string("10"), std::string("10"));
  // Removed only after the line is booked, so that the line is left pointing at a service that no
  // longer exists.
  removeServiceRow(gone);
  const std::string ics = exportOf(booking, owner);
  EXPECT_NE(ics.find("SUMMARY:Velmoria: Brows\n"), std::string::npos) << ics;
  EXPECT_NE(ics.find("Price: \xC2\xA3"
                     "40.00\n"),
            std::string::npos)
      << ics;
  EXPECT_EQ(minutesLong(ics), 30);
}

TEST_F(CalendarRouteTest, EachExportHasItsOwnIdentifier) {
  // Runs without UseFixedEnvironment: the two identifiers can differ only if the clock moves on
  // between the exports.
  const std::string owner = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00", "pending", std::nullopt,
                                       std::nullopt);  // no notes, no creator
  auto uidOf = [](const std::string& ics) {
    Parsed parsed(ics);
    // The UID is copied into a string before parsed frees the tree it belongs to. Without an event
    // the result is empty and the prefix check below fails.
    return parsed.event() ? std::string(icalcomponent_get_uid(parsed.event())) : "";
  };
  const std::string first = uidOf(exportOf(booking, owner));
  const std::string second = uidOf(exportOf(booking, owner));
  // rfind from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(first.rfind("booking-", 0), 0u) << first;
  EXPECT_NE(first.find("@" + std::string(bookings::kDefaultCalendarDomain)), std::string::npos);
  EXPECT_EQ(first.find(booking), std::string::npos);
  EXPECT_NE(first, second);
}

TEST_F(CalendarRouteTest, ChecksIdentifierThenCallerThenOwner) {
  const std::string owner = aCustomer();
  const std::string stranger = aCustomer();
  const std::string booking = aBooking(owner, "2025-07-01 09:00:00+00");
  // A malformed id gives 404 even without a caller, so the id is checked first. A well-formed one
  // gives 401 without a caller whether or not the booking exists. To a signed-in stranger another
  // customer's booking answers exactly like a missing one, so the reply does not reveal that it
  // exists.
  ExpectReplies({
      {calendar("nonexistent-id"), std::nullopt, 404, "Booking not found\n"},
      {calendar("nonexistent-id"), owner, 404, "Booking not found\n"},
      {calendar(""), owner, 404, "Booking not found\n"},
      {calendar(""), std::nullopt, 404, "Booking not found\n"},
      {calendar("ABCDEF012345"), owner, 404, "Booking not found\n"},
      {calendar(booking), std::nullopt, 401, "Authentication required\n"},
      {calendar("0123456789ab"), std::nullopt, 401, "Authentication required\n"},
      {calendar(booking), stranger, 404, "Booking not found\n"},
      {calendar("0123456789ab"), owner, 404, "Booking not found\n"},
      {calendar(booking), owner, 200, nullptr},
  });
}

}  // namespace
