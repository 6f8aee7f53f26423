/*
 * Checks the JSON that GET /api/services returns for rows inserted straight into the services
 * table, so the tests count on finding no other rows there.
 */
#include <gtest/gtest.h>

#include "tests/bookings_writes/fixtures.h"

namespace {

using namespace bookingswrites;
using nlohmann::json;

class ServicesTest : public BookingsTest {};

TEST_F(ServicesTest, ListsTheActiveServicesByNameThenIdWithNullsAsNull) {
  // The two rows named Colour go in with s-b first, so s-a can lead only if equal names are sorted
  // by id. Beard goes in third but must come out first.
  scratch().Query({}, R"(
    INSERT INTO services (id, name, description, price, duration_minutes, is_active) VALUES
      ('s-b', 'Colour', 'Full head', 85.5, 120, true),
      ('s-a', 'Colour', NULL, NULL, NULL, true),
      ('s-c', 'Beard <trim>', 'Quick', 12, 15, true),
      ('s-d', 'Archived', 'Gone', 10, 30, false))");
  auto reply = send("GET", "/api/services", "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(
      reply.body,
      R"([{"id":"s-c","name":"Beard \u003ctrim\u003e","description":"Quick","price":12,)"
      R"("duration_minutes":15},)"
      R"({"id":"s-a","name":"Colour","description":null,"price":null,"duration_minutes":null},)"
      R"({"id":"s-b","name":"Colour","description":"Full head","price":85.5,)"
      R"("duration_minutes":120}])"
      "\n")
      << "active services only, by name then id, null columns as null, in member order";
}

TEST_F(ServicesTest, AnEmptyCatalogueIsAnEmptyArrayForAnyCaller) {
  // The table holds a row, so the empty list comes from leaving out inactive services.
  scratch().Query({}, "INSERT INTO services (name, is_active) VALUES ('Retired', false)");
  // The reply must not depend on who asks.
  for (const std::string& caller : {std::string(), aCustomer()}) {
    auto reply = send("GET", "/api/services", caller);
    EXPECT_EQ(reply.status, 200) << "caller '" << caller << "': " << reply.body;
    EXPECT_EQ(reply.body, "[]\n") << "caller '" << caller << "'";
  }
}

}  // namespace
