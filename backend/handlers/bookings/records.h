#pragma once
// The JSON records of the bookings program and the rules that work out a
// booking's amounts.
//
// Money is a double of pounds sterling, durations are whole minutes. Fields
// that may be absent are optionals, so that absent differs from zero; an
// absent optional is left out of the JSON object. Members are written in the
// order the fields are declared.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/http/json.h"
#include "backend/timeutil/time.h"

namespace bookings {

// One service line of a booking, with the service's own values where its row exists.
struct BookingService {
  std::string bookingId;  // "" where the operation does not read it
  std::string serviceId;
  std::optional<double> overridePrice;
  std::optional<int64_t> overrideDurationMinutes;
  std::optional<std::string> serviceName;
  std::optional<std::string> serviceDescription;
  std::optional<double> price;
  std::optional<int64_t> durationMinutes;
  void WriteJson(http::JsonWriter& json) const;
};

// One payment towards a booking. The VAT fields are carried as stored.
struct Payment {
  std::string id;
  std::string bookingId;  // "" where the operation does not read it
  std::string paymentType;
  std::string paymentMethod;
  std::optional<std::string> vendorCode;
  std::optional<int32_t> invoiceNumber;
  std::string status;
  double amount = 0;
  bool isVatApplicable = false;
  std::optional<double> vatRate;
  std::optional<double> vatAmount;
  std::optional<double> netAmount;
  timeutil::Time createdAt;
  timeutil::Time updatedAt;
  std::optional<std::string> createdBy;
  void WriteJson(http::JsonWriter& json) const;
};

// The customer a booking belongs to. The booking operations fill only id.
struct UserSummary {
  std::string id;
  std::string firstName;
  std::string lastName;
  std::string fullName;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> profilePicUrl;
  std::optional<std::string> dateOfBirth;  // "YYYY-MM-DD", written as held
  std::string accountRole;
  std::optional<int64_t> loyaltyStamps;
  std::optional<std::string> referralCode;
  std::optional<int64_t> referralCodeUses;
  std::string createdAt;  // written as held
  std::optional<std::string> notes;
  void WriteJson(http::JsonWriter& json) const;
};

// The customer of a booking in the studio's lists; null where unknown.
struct Customer {
  std::string id;
  std::optional<std::string> firstName;
  std::optional<std::string> lastName;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  void WriteJson(http::JsonWriter& json) const;
};

// One booking with its amounts; user, services and payments where the operation supplies them.
struct Booking {
  std::string id;
  timeutil::Time startTime;
  std::string status;
  std::optional<std::string> notes;
  timeutil::Time createdAt;
  timeutil::Time updatedAt;
  std::optional<std::string> createdBy;
  bool depositRequired = false;
  double depositAmount = 0;  // left out when 0
  bool depositPaid = false;
  std::optional<std::string> depositDeadline;  // written as held
  std::optional<UserSummary> user;
  std::vector<BookingService> services;  // left out when empty
  std::vector<Payment> payments;         // left out when empty
  double totalAmount = 0;
  double amountPaid = 0;
  double amountDue = 0;
  int64_t durationMinutes = 0;
  std::optional<Customer> customer;  // the studio's lists only; left out when absent
  void WriteJson(http::JsonWriter& json) const;
};

// One page of a customer's bookings.
struct BookingListResponse {
  std::vector<Booking> bookings;  // written as null when the page holds none
  int64_t total = 0;
  int64_t page = 0;
  int64_t perPage = 0;
  int64_t totalPages = 0;
  void WriteJson(http::JsonWriter& json) const;
};

// Amount rules.

// The line's override price when present (0 included), else the service's price, else 0:
// the rule of the statements' sql::kLinePrice.
double LinePrice(const BookingService& line);

// The line's override duration when present, else the service's duration, else 0:
// the rule of the statements' sql::kLineMinutes.
int64_t LineDurationMinutes(const BookingService& line);

// Only a payment whose status is exactly "completed" counts towards the amount paid.
bool IsCompletedPayment(const Payment& payment);

// Sets the four amounts from sums already formed; the amount due is neither
// rounded nor clamped, so it is negative when more was paid than the lines are worth.
void SetAmounts(Booking& booking, double totalAmount, double amountPaid, int64_t durationMinutes);

// Sets the four amounts from the booking's own services and payments, adding
// in their order, starting from 0.
void SetAmountsFromLines(Booking& booking);

// The number of pages of perPage items that hold total items: 0 when total is 0.
int64_t TotalPages(int64_t total, int64_t perPage);

}  // namespace bookings
