/*
 * Creates, changes and withdraws services as an administrator, and checks the reply, the
 * customers' catalogue and the stored row. Replies are compared as text where the order of members
 * matters, and rows are counted in SQL where the stored value does. Deleting only makes a service
 * inactive: it leaves the catalogue, while its row stays for the bookings that refer to it. One
 * table of bodies tests creating and updating together, since their messages are the same except
 * that an update needs no name.
 */
#include <gtest/gtest.h>

#include "tests/studio/fixtures.h"

namespace {

using namespace studio;

class StudioServicesTest : public StudioTest {};

TEST_F(StudioServicesTest, CreatesAServiceThatTheCatalogueThenLists) {
  auto reply = asAdmin("POST", "/api/services",
                       R"({"name":"Balayage","description":"Hand-painted","price":120.5,)"
                       R"("duration_minutes":180})");
  ASSERT_EQ(reply.status, 201) << reply.body;
  json service = parsed(reply);
  ASSERT_TRUE(service["id"].is_string()) << reply.body;
  const std::string id = service["id"];
  EXPECT_EQ(reply.body, R"({"id":")" + id +
                            R"(","name":"Balayage","description":"Hand-painted","price":120.5,)"
                            R"("duration_minutes":180,"is_active":true})"
                            "\n")
      << "the catalogue's members, in its order, then is_active";

  // The entry has no is_active. The whole list is compared, so no other active service may exist
  // at this point.
  auto catalogue = send("GET", "/api/services", "");
  EXPECT_EQ(catalogue.body, R"([{"id":")" + id +
                                R"(","name":"Balayage","description":"Hand-painted",)"
                                R"("price":120.5,"duration_minutes":180}])"
                                "\n")
      << "the new service is in the customers' catalogue at once";
}

TEST_F(StudioServicesTest, ANameAloneMakesAServiceWithNullsAndExactPence) {
  // The description is sent as null while price and duration are left out; both ways end as null
  // in the reply.
  auto reply = asAdmin("POST", "/api/services", R"({"name":"Fringe","description":null})");
  ASSERT_EQ(reply.status, 201) << reply.body;
  json service = parsed(reply);
  EXPECT_TRUE(service["description"].is_null()) << reply.body;
  EXPECT_TRUE(service["price"].is_null()) << reply.body;
  EXPECT_TRUE(service["duration_minutes"].is_null()) << reply.body;

  auto priced = asAdmin("POST", "/api/services", R"({"name":"Trim","price":19.99})");
  ASSERT_EQ(priced.status, 201) << priced.body;
  // 19.99 has no exact binary form, so the comparison is left to the database, where the literal
  // is a decimal number. Reading the price back as a double could not show the difference.
  EXPECT_EQ(count("SELECT COUNT(*) FROM services WHERE id = $1 AND price = 19.99",
                  parsed(priced)["id"].get<std::string>()),
            1)
      << "19.99 is stored as exactly 19.99, not its binary neighbour";
}

TEST_F(StudioServicesTest, UpdatesOnlyTheMembersGiven) {
  std::string id = aService("Colour", 85, 120);
  // The body gives price before name, but the reply keeps its own order. The description expected
  // below is the one aService wrote.
  auto reply = asAdmin("PUT", "/api/services/" + id, R"({"price":90,"name":"Full colour"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"id":")" + id +
                            R"(","name":"Full colour","description":"about Colour","price":90,)"
                            R"("duration_minutes":120,"is_active":true})"
                            "\n")
      << "name and price changed, description and duration kept";

  // An update is partial, so an object without members is a valid request, unlike an empty body,
  // which is refused with 400.
  auto empty = asAdmin("PUT", "/api/services/" + id, "{}");
  EXPECT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(parsed(empty)["name"], "Full colour") << "an empty object changes nothing";
}

TEST_F(StudioServicesTest, DeletingDeactivatesAndKeepsTheRowForItsBookings) {
  std::string id = aService("Perm", 60, 90);
  std::string booking = aBooking(aCustomer(), "pending");
  // Ties the service to a booking, the case in which removing the row would lose what was booked.
  scratch().Query({}, "INSERT INTO booking_services (booking_id, service_id) VALUES ($1, $2)",
                  booking, id);

  auto reply = asAdmin("DELETE", "/api/services/" + id);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(parsed(reply)["is_active"], false) << reply.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM services WHERE id = $1", id), 1) << "the row stays";
  // The only service is now inactive, so the catalogue is an empty array rather than null.
  EXPECT_EQ(send("GET", "/api/services", "").body, "[]\n") << "no longer offered";

  auto again = asAdmin("DELETE", "/api/services/" + id);
  EXPECT_EQ(again.status, 200) << "deactivating twice is no error: " << again.body;
}

TEST_F(StudioServicesTest, AnUnknownServiceIsNotFound) {
  // The escapes decode to invalid UTF-8 and to a NUL byte, neither of which PostgreSQL text can
  // hold; they are answered like any other unknown id.
  for (const std::string& id :
       {std::string("no-such-service"), std::string("%FF%FE"), std::string("a%00b")}) {
    // The list holds character pointers; binding each to a std::string makes the comparison with
    // PUT below compare text, not addresses.
    for (const std::string& method : {"PUT", "DELETE"}) {
      // PUT sends a valid empty object, because an empty body could be refused with 400 before the
      // id matters.
      auto reply = asAdmin(method, "/api/services/" + id, method == "PUT" ? "{}" : "");
      EXPECT_EQ(reply.status, 404) << method << " " << id << ": " << reply.body;
      EXPECT_EQ(reply.body, "Service not found\n") << method << " " << id;
    }
  }
}

TEST_F(StudioServicesTest, RefusesEveryFaultyBodyNamingTheFault) {
  std::string id = aService("Colour", 85, 120);
  // One character over the limit of 200.
  const std::string longName(201, 'x');
  // Characters, not bytes: 200 two-byte letters are a valid name.
  std::string accented;
  // Each round adds one letter of two UTF-8 bytes, giving 200 characters in 400 bytes; a limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string body;
    std::string message;  // "" for a body that is accepted
  };
  const std::vector<Case> cases = {
      {"", "Request body must be a JSON object"},
      {"not json", "Request body must be a JSON object"},
      {"[1,2]", "Request body must be a JSON object"},
      {"null", "Request body must be a JSON object"},
      {R"("a string")", "Request body must be a JSON object"},
      {R"({"price":10})", "name is required"},
      {R"({"name":null})", "name is required"},
      {R"({"name":12})", "name must be a string"},
      {R"({"name":""})", "name must not be blank"},
      {R"({"name":" \t\n"})", "name must not be blank"},
      {R"({"name":")" + longName + R"("})", "name must be at most 200 characters"},
      {R"({"name":")" + accented + R"("})", ""},
      {R"({"name":"a\u0000b"})", "name must not contain a NUL character"},
      {R"({"name":"Cut","description":["x"]})", "description must be a string"},
      {R"({"name":"Cut","price":-1})", "price must not be negative"},
      {R"({"name":"Cut","price":-0.01})", "price must not be negative"},
      {R"({"name":"Cut","price":"12"})", "price must be a number"},
      {R"({"name":"Cut","price":true})", "price must be a number"},
      {R"({"name":"Cut","price":12.345})", "price must have at most 2 decimal places"},
      {R"({"name":"Cut","price":0.001})", "price must have at most 2 decimal places"},
      {R"({"name":"Cut","price":0})", ""},
      {R"({"name":"Cut","price":12.3})", ""},
      {R"({"name":"Cut","duration_minutes":4})",
       "duration_minutes must be a whole number from 5 to 1440"},
      {R"({"name":"Cut","duration_minutes":1441})",
       "duration_minutes must be a whole number from 5 to 1440"},
      {R"({"name":"Cut","duration_minutes":30.5})",
       "duration_minutes must be a whole number from 5 to 1440"},
      {R"({"name":"Cut","duration_minutes":"30"})",
       "duration_minutes must be a whole number from 5 to 1440"},
      {R"({"name":"Cut","duration_minutes":1e300})",
       "duration_minutes must be a whole number from 5 to 1440"},
      {R"({"name":"Cut","duration_minutes":5})", ""},
      {R"({"name":"Cut","duration_minutes":1440})", ""},
  };
  for (const Case& c : cases) {
    auto created = asAdmin("POST", "/api/services", c.body);
    // Accepted bodies are only posted. Sent as an update too, they would change the service that
    // the closing check expects untouched.
    if (c.message.empty()) {
      EXPECT_EQ(created.status, 201) << "POST " << c.body << ": " << created.body;
      continue;
    }
    EXPECT_EQ(created.status, 400) << "POST " << c.body << ": " << created.body;
    EXPECT_EQ(created.body, c.message + "\n") << "POST " << c.body;
    if (c.message == "name is required") continue;  // an update needs no name
    auto updated = asAdmin("PUT", "/api/services/" + id, c.body);
    EXPECT_EQ(updated.status, 400) << "PUT " << c.body << ": " << updated.body;
    EXPECT_EQ(updated.body, c.message + "\n") << "PUT " << c.body;
  }
  // Many refused bodies pair a valid name, Cut, with a faulty member, so this also shows that an
  // update is applied whole or not at all. The id keeps the services created above out of the
  // count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM services WHERE name = 'Colour' AND price = 85 AND "
                  "duration_minutes = 120 AND id = $1",
                  id),
            1)
      << "no refused update changed the service";
}

}  // namespace
