// GET /api/bookings/{id}/calendar: one of the caller's bookings as an
// iCalendar file of one event.
#include "backend/handlers/bookings/calendar.h"

#include <date/date.h>

#include <chrono>
#include <cstdio>

#include "backend/db/pool.h"
#include "backend/handlers/bookings/bookings.h"
#include "backend/handlers/bookings/store/bookings_store.h"
#include "backend/logger/logger.h"
#include "backend/mw/auth.h"

namespace bookings {

namespace {

// YYYYMMDDTHHMMSS of the instant's wall-clock time in its zone; fractions dropped.
std::string formatWallClock(const timeutil::Time& t) {
  // Adding the offset first makes the fields of the sum read as local time: 09:30:00.7 UTC with an
  // offset of one hour gives T103000. floor rounds towards the past, so instants before 1970 also
  // land in the second and day that contain them.
  auto local = date::floor<std::chrono::seconds>(t.instant + t.offset);
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<std::chrono::seconds> tod{local - day};
  char out[48];
  std::snprintf(out, sizeof out, "%04d%02u%02uT%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  return out;
}

// Escapes each name before joining, so the result must not be escaped again. The separator depends
// on the text written so far, not on the position: an empty name followed by "Cut" gives just
// "Cut", and an empty list gives an empty string.
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += EscapeText(name);
  }
  return out;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that the bytes of multi-byte UTF-8 characters, 0x80 and up, pass the
    // control-character test below; as negative chars they would compare less than 0x20 and be
    // dropped.
    const unsigned char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ';':
        out += "\\;";
        break;
      case ',':
        out += "\\,";
        break;
      case '\r':
        // Skips the LF of a CRLF pair, so the pair becomes one escaped break instead of two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // Control characters are not allowed in iCalendar text; a tab is.
        if ((c < 0x20 && c != '\t') || c == 0x7f) break;
        out += static_cast<char>(c);
    }
  }
  return out;
}

std::string generateICS(const CalendarEnvironment& env,
                        const std::vector<std::string>& serviceNames, timeutil::Nanos start,
                        timeutil::Nanos end, std::string_view status, std::string_view notes,
                        double totalPrice) {
  const std::string uid = "booking-" + std::to_string(env.now().time_since_epoch().count()) + "@" +
                          EscapeText(env.domain);
  // The zero offset keeps the stamp in UTC, which the trailing Z declares; DTSTART and DTEND hold
  // zone time and so carry no Z.
  const std::string stamp =
      formatWallClock(timeutil::Time{env.now(), std::chrono::seconds(0)}) + "Z";
  const std::string services = joinNames(serviceNames);
  const std::string summary = services.empty() ? "Velmoria Appointment" : "Velmoria: " + services;
  // The doubled backslash puts a backslash and an n in the text, the iCalendar form of a break,
  // where a real line break would end the property. services was already escaped by joinNames; a
  // second pass would double its backslashes.
  std::string description =
      logger::Sprintf("Status: %s\\nServices: %s\\nPrice: \u00a3%.2f", EscapeText(status).c_str(),
                      services.c_str(), totalPrice);
  if (!notes.empty()) description += "\\nNotes: " + EscapeText(notes);

  std::string ics;
  for (const std::string& line : {
           std::string("BEGIN:VCALENDAR"),
           std::string("VERSION:2.0"),
           std::string("PRODID:-//Velmoria//Booking//EN"),
           std::string("CALSCALE:GREGORIAN"),
           std::string("METHOD:PUBLISH"),
           std::string("BEGIN:VEVENT"),
           "UID:" + uid,
           "DTSTAMP:" + stamp,
           "DTSTART:" + formatWallClock(env.inZone(start)),
           "DTEND:" + formatWallClock(env.inZone(end)),
           "SUMMARY:" + summary,
           "DESCRIPTION:" + description,
           "STATUS:" + EscapeText(status),
           std::string("END:VEVENT"),
           std::string("END:VCALENDAR"),
       }) {
    if (!ics.empty()) ics += '\n';
    ics += line;
  }
  return ics;
}

void GetBookingCalendarHandler::operator()(http::ResponseWriter& w, http::Request& r) const {
  const std::string id = r.PathValue("id");
  const std::string userId = mw::UserID(r);

  std::optional<store::CalendarEvent> event = store::FindCalendarEvent(*DB, r.Ctx(), id, userId);
  if (!event) http::Fail(404, "Booking not found");
  // This read is given only the booking id, so it must stay after the lookup above, which also
  // takes the caller's id and ends in 404 when nothing matches.
  const store::CalendarLines lines = store::CalendarLinesOrSkip(*DB, r.Ctx(), id);

  // The duration is added to the instant, before a zone is applied: 90 minutes from 10:00 end at
  // 11:30, and start and end then go through inZone separately.
  const timeutil::Nanos end = event->start + std::chrono::minutes(event->durationMinutes);
  w.Header().Set("Content-Type", "text/calendar; charset=utf-8");
  w.Header().Set("Content-Disposition", "attachment; filename=\"booking-" + id + ".ics\"");
  w.WriteHeader(200);
  w.Write(generateICS(calendar, lines.names, event->start, end, event->status, event->notes,
                      lines.totalPrice));
}

}  // namespace bookings
