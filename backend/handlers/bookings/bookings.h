#pragma once
// The bookings program's handlers and what they are made with.
#include <date/tz.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "backend/auth/hs256.h"
#include "backend/db/pool.h"
#include "backend/handlers/bookings/calendar.h"
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"

namespace bookings {

// How bookings are written, from the settings.
struct WriteSettings {
  // How many bookings may overlap at any instant (BOOKING_CAPACITY); none: no limit.
  std::optional<long> capacity;
  // How long the reply to a request with an Idempotency-Key is kept (IDEMPOTENCY_TTL_HOURS).
  std::chrono::hours idempotencyTtl{24};
};

// When bookings may start, from the settings.
struct SlotSettings {
  // The studio's wall clock: the programs' local zone (TZ).
  const date::time_zone* zone = nullptr;
  // Free slots start this far apart from each opening (SLOT_INTERVAL_MINUTES).
  std::chrono::minutes interval{15};
  // The notice for customers who owe no deposit (MIN_NOTICE_MINUTES).
  std::chrono::minutes minNotice{0};
  // Creation and reschedule take only starts the free slots could offer
  // (BOOKING_WITHIN_OPENING_HOURS=on).
  bool withinOpeningHours = false;
};

// The studio's live notifications, from the settings.
struct StreamSettings {
  // The most notification streams open at once on one instance (NOTIFICATION_STREAMS).
  size_t limit = 100;
  // Where the instance listens for new notifications (db::ListenConnectionString).
  std::string listenConnection;
};

// What the bookings handlers use; made once in main.
struct Deps {
  std::shared_ptr<db::ConnectionPool> DB;
  std::shared_ptr<const auth::HS256> TokenAuth;
  const date::time_zone* londonLocation = nullptr;  // the zone of the start-date filter
  CalendarEnvironment calendar;
  WriteSettings writes;
  SlotSettings slots;
  StreamSettings streams;
};

// What the operator chooses for the package, read at start-up.
struct PackageSettings {
  std::string calendarDomain = kDefaultCalendarDomain;  // CALENDAR_DOMAIN
  WriteSettings writes;
  SlotSettings slots;  // its zone is the process's local zone, whatever is set here
  StreamSettings streams;
};

// Fills the package's values of deps: the Europe/London zone, the
// calendar's environment from the settings' domain, the system clock and the
// process's local zone, the write, slot and stream settings. Throws "Europe/London timezone
// not available" when the zone can't be loaded.
void InitPackage(Deps& deps, const PackageSettings& settings = {});

// A handler that works on the caller's bookings in the database.
class BookingHandler {
 public:
  explicit BookingHandler(std::shared_ptr<db::ConnectionPool> DB) : DB(std::move(DB)) {}

 protected:
  std::shared_ptr<db::ConnectionPool> DB;
};

// GET /api/bookings: one page of the caller's bookings.
class GetAllUserBookingsHandler final : BookingHandler {
 public:
  GetAllUserBookingsHandler(std::shared_ptr<db::ConnectionPool> DB,
                            const date::time_zone* londonLocation)
      : BookingHandler(std::move(DB)), londonLocation(londonLocation) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  const date::time_zone* londonLocation;
};

// GET /api/bookings/{id}: one of the caller's bookings with its lines and payments.
class GetBookingHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/bookings/{id}/calendar: one of the caller's bookings as an iCalendar file.
class GetBookingCalendarHandler final : BookingHandler {
 public:
  GetBookingCalendarHandler(std::shared_ptr<db::ConnectionPool> DB, CalendarEnvironment calendar)
      : BookingHandler(std::move(DB)), calendar(std::move(calendar)) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  CalendarEnvironment calendar;
};

// POST /api/bookings: books services for the caller; 201 with the new booking.
// With an Idempotency-Key the request runs once per caller and key.
class CreateBookingHandler final : BookingHandler {
 public:
  CreateBookingHandler(std::shared_ptr<db::ConnectionPool> DB, WriteSettings settings,
                       SlotSettings slots)
      : BookingHandler(std::move(DB)), settings(settings), slots(slots) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  WriteSettings settings;
  SlotSettings slots;
};

// PUT /api/bookings/{id}: moves the caller's booking to another start time.
class EditBookingHandler final : BookingHandler {
 public:
  EditBookingHandler(std::shared_ptr<db::ConnectionPool> DB, std::optional<long> capacity,
                     SlotSettings slots)
      : BookingHandler(std::move(DB)), capacity(capacity), slots(slots) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::optional<long> capacity;
  SlotSettings slots;
};

// DELETE /api/bookings/{id}: removes the caller's booking, or cancels it with a
// reason when it has payments.
class DeleteBookingHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/services: the active services, by name; no caller needed.
class ListServicesHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/opening-hours: the week and the exceptions from today on; no caller needed.
class GetOpeningHoursHandler final : BookingHandler {
 public:
  GetOpeningHoursHandler(std::shared_ptr<db::ConnectionPool> DB, const date::time_zone* zone)
      : BookingHandler(std::move(DB)), zone(zone) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  const date::time_zone* zone;
};

// PUT /api/opening-hours/weekly: an administrator replaces the week.
class PutWeeklyHoursHandler final : BookingHandler {
 public:
  PutWeeklyHoursHandler(std::shared_ptr<db::ConnectionPool> DB, const date::time_zone* zone)
      : BookingHandler(std::move(DB)), zone(zone) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  const date::time_zone* zone;
};

// PUT /api/opening-hours/exceptions/{date}: an administrator gives a date its own hours.
class PutExceptionHandler final : BookingHandler {
 public:
  PutExceptionHandler(std::shared_ptr<db::ConnectionPool> DB, const date::time_zone* zone)
      : BookingHandler(std::move(DB)), zone(zone) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  const date::time_zone* zone;
};

// DELETE /api/opening-hours/exceptions/{date}: the date follows the week again.
class DeleteExceptionHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/availability: the free slots of some services over a range of
// dates; a token only changes the notice.
class GetAvailabilityHandler final : BookingHandler {
 public:
  GetAvailabilityHandler(std::shared_ptr<db::ConnectionPool> DB, SlotSettings slots,
                         std::optional<long> capacity)
      : BookingHandler(std::move(DB)), slots(slots), capacity(capacity) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  SlotSettings slots;
  std::optional<long> capacity;
};

// ---- The studio's side: routes for administrators only ------------------------------------

// POST /api/services: adds a service; 201 with it, "is_active" included.
class CreateServiceHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// PUT /api/services/{id}: changes the members given; 200 with the whole service.
class UpdateServiceHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// DELETE /api/services/{id}: makes the service inactive (never removes it).
class DeactivateServiceHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// GET /api/admin/bookings: one page of every customer's bookings, each with its
// customer; the dates are days in the zone of the calendar export.
class ListStudioBookingsHandler final : BookingHandler {
 public:
  ListStudioBookingsHandler(std::shared_ptr<db::ConnectionPool> DB, CalendarEnvironment calendar)
      : BookingHandler(std::move(DB)), calendar(std::move(calendar)) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  CalendarEnvironment calendar;
};

// PUT /api/admin/bookings/{id}/status: moves the booking along the allowed
// status changes; 200 with the booking as its detail shows it.
class SetBookingStatusHandler final : BookingHandler {
 public:
  using BookingHandler::BookingHandler;
  void operator()(http::ResponseWriter& w, http::Request& r) const;
};

// POST /api/admin/bookings/{id}/payments: records a payment taken by the
// studio; with an Idempotency-Key, once per caller and key.
class RecordPaymentHandler final : BookingHandler {
 public:
  RecordPaymentHandler(std::shared_ptr<db::ConnectionPool> DB, WriteSettings settings)
      : BookingHandler(std::move(DB)), settings(settings) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  WriteSettings settings;
};

// POST /api/admin/payments/{id}/refund: marks a completed payment refunded;
// with an Idempotency-Key, once per caller and key.
class RefundPaymentHandler final : BookingHandler {
 public:
  RefundPaymentHandler(std::shared_ptr<db::ConnectionPool> DB, WriteSettings settings)
      : BookingHandler(std::move(DB)), settings(settings) {}
  void operator()(http::ResponseWriter& w, http::Request& r) const;

 private:
  WriteSettings settings;
};

// Mounts the studio's routes; called by RegisterRoutes.
void RegisterStudioRoutes(http::Router& router, const Deps& deps);

// ---- End of the studio's side ---------------------------------------------------------------

// The step in front of the routes on one booking: 404 "Booking not found"
// unless the path's id is a well-formed booking identifier.
void RequireBookingID(const http::Request& r);

// Mounts every route of the bookings program.
void RegisterRoutes(http::Router& router, const Deps& deps);

}  // namespace bookings
