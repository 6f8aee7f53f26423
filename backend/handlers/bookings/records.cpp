/*
 * Writes the booking records as JSON and works out a booking's amounts. Each WriteJson opens and
 * closes its own object, and a Booking nests its user, services, payments and customer inside its
 * own. SetAmountsFromLines sums the service lines and the completed payments, then passes the sums
 * to SetAmounts, which sets the four amounts together. Amounts must be set before a booking is
 * written, because WriteJson emits the stored values and computes none.
 */
#include "backend/handlers/bookings/records.h"

#include <string_view>

namespace bookings {
namespace {

// Tests presence, not value: an optional that holds 0 or an empty string is still written.
template <typename T>
void MemberIfPresent(http::JsonWriter& json, std::string_view key, const std::optional<T>& value) {
  if (value) json.Member(key, *value);
}

// Leaves the key out for an empty list, unlike the bookings of a BookingListResponse, whose key
// stays.
template <typename T>
void MemberIfNotEmpty(http::JsonWriter& json, std::string_view key, const std::vector<T>& list) {
  if (!list.empty()) json.Member(key, list);
}

}  // namespace

void BookingService::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Member("booking_id", bookingId).Member("service_id", serviceId);
  MemberIfPresent(json, "override_price", overridePrice);
  MemberIfPresent(json, "override_duration_minutes", overrideDurationMinutes);
  MemberIfPresent(json, "service_name", serviceName);
  MemberIfPresent(json, "service_description", serviceDescription);
  MemberIfPresent(json, "price", price);
  MemberIfPresent(json, "duration_minutes", durationMinutes);
  json.EndObject();
}

void Payment::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("booking_id", bookingId)
      .Member("payment_type", paymentType)
      .Member("payment_method", paymentMethod);
  // The chain of calls breaks off wherever an optional member falls, so that it is written in its
  // place among the others.
  MemberIfPresent(json, "vendor_code", vendorCode);
  MemberIfPresent(json, "invoice_number", invoiceNumber);
  json.Member("status", status)
      .Member("amount", amount)
      .Member("is_vat_applicable", isVatApplicable);
  MemberIfPresent(json, "vat_rate", vatRate);
  MemberIfPresent(json, "vat_amount", vatAmount);
  MemberIfPresent(json, "net_amount", netAmount);
  json.Member("created_at", createdAt).Member("updated_at", updatedAt);
  MemberIfPresent(json, "created_by", createdBy);
  json.EndObject();
}

void UserSummary::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("first_name", firstName)
      .Member("last_name", lastName)
      .Member("full_name", fullName);
  MemberIfPresent(json, "email", email);
  MemberIfPresent(json, "phone", phone);
  MemberIfPresent(json, "profile_pic_url", profilePicUrl);
  MemberIfPresent(json, "date_of_birth", dateOfBirth);
  json.Member("account_role", accountRole);
  MemberIfPresent(json, "loyalty_stamps", loyaltyStamps);
  MemberIfPresent(json, "referral_code", referralCode);
  MemberIfPresent(json, "referral_code_uses", referralCodeUses);
  json.Member("created_at", createdAt);
  MemberIfPresent(json, "notes", notes);
  json.EndObject();
}

void Booking::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Member("id", id).Member("start_time", startTime).Member("status", status);
  MemberIfPresent(json, "notes", notes);
  json.Member("created_at", createdAt).Member("updated_at", updatedAt);
  MemberIfPresent(json, "created_by", createdBy);
  json.Member("deposit_required", depositRequired);
  // The amount is a plain double, so 0 stands for no amount here; deposit_required and
  // deposit_paid are written either way.
  if (depositAmount != 0) json.Member("deposit_amount", depositAmount);
  json.Member("deposit_paid", depositPaid);
  MemberIfPresent(json, "deposit_deadline", depositDeadline);
  MemberIfPresent(json, "user", user);
  MemberIfNotEmpty(json, "services", services);
  MemberIfNotEmpty(json, "payments", payments);
  json.Member("total_amount", totalAmount)
      .Member("amount_paid", amountPaid)
      .Member("amount_due", amountDue)
      .Member("duration_minutes", durationMinutes);
  MemberIfPresent(json, "customer", customer);
  json.EndObject();
}

// Passes the optionals straight to Member instead of MemberIfPresent, so the four keys stay in the
// object even for an unknown value.
void Customer::WriteJson(http::JsonWriter& json) const {
  json.BeginObject()
      .Member("id", id)
      .Member("first_name", firstName)
      .Member("last_name", lastName)
      .Member("email", email)
      .Member("phone", phone)
      .EndObject();
}

void BookingListResponse::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Key("bookings");
  // total and totalPages still follow, so a reader can tell a page past the end from a customer
  // without bookings.
  if (bookings.empty()) {
    json.Null();
  } else {
    json.Value(bookings);
  }
  json.Member("total", total)
      .Member("page", page)
      .Member("perPage", perPage)
      .Member("totalPages", totalPages)
      .EndObject();
}

double LinePrice(const BookingService& line) {
  // An override of 0 makes the line free: with a service price of 30 the result is 0, not 30.
  if (line.overridePrice) return *line.overridePrice;
  return line.price.value_or(0);
}

int64_t LineDurationMinutes(const BookingService& line) {
  // An override of 45 over a service's 60 gives 45; with neither present the line adds no minutes.
  if (line.overrideDurationMinutes) return *line.overrideDurationMinutes;
  return line.durationMinutes.value_or(0);
}

// The comparison is case-sensitive, and a payment in another status adds nothing, whatever its
// amount.
bool IsCompletedPayment(const Payment& payment) { return payment.status == "completed"; }

// Derives the amount due here so that it can't drift from the other two: a total of 80 with 100
// paid gives -20.
void SetAmounts(Booking& booking, double totalAmount, double amountPaid, int64_t durationMinutes) {
  booking.totalAmount = totalAmount;
  booking.amountPaid = amountPaid;
  booking.amountDue = totalAmount - amountPaid;
  booking.durationMinutes = durationMinutes;
}

// The booking's services and payments must be filled first, since empty lists give zeros. Lines of
// 30 and 50 with a completed payment of 20 and a pending one of 10 give a total of 80, 20 paid and
// 60 due.
void SetAmountsFromLines(Booking& booking) {
  double total = 0;
  int64_t minutes = 0;
  for (const auto& line : booking.services) {
    total += LinePrice(line);
    minutes += LineDurationMinutes(line);
  }
  double paid = 0;
  for (const auto& payment : booking.payments) {
    if (IsCompletedPayment(payment)) paid += payment.amount;
  }
  SetAmounts(booking, total, paid, minutes);
}

int64_t TotalPages(int64_t total, int64_t perPage) {
  // Also keeps a perPage of 0 from reaching the division.
  if (total <= 0 || perPage <= 0) return 0;
  // Rounds up by the remainder: 41 items at 20 a page give 2 + 1 = 3 pages, and 40 give 2. Adding
  // perPage - 1 before dividing could overflow for a very large total; this can't.
  return total / perPage + (total % perPage != 0 ? 1 : 0);
}

}  // namespace bookings
