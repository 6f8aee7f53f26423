#pragma once
// The studio's callers and requests for the tests of the administrators' routes,
// on top of the booking write fixtures.
#include <string>

#include "tests/bookings_writes/fixtures.h"

namespace studio {

using namespace bookingswrites;
using nlohmann::json;

// Who sends a request: a user id and the role its token claims ("" id: no token).
struct Caller {
  std::string id;
  std::string role;
};

inline const Caller kAnonymous{"", ""};

// An administrator with a users row, as the studio's staff have.
inline Caller anAdmin() {
  std::string id = scratch()
                       .Query({},
                              "INSERT INTO users (n_first_name, n_last_name, email, account_role) "
                              "VALUES ('Grace', 'Hopper', gen_random_uuid()::text || "
                              "'@studio.example', 'admin') RETURNING id")[0][0]
                       .as<std::string>();
  return Caller{id, "admin"};
}

inline Caller customer(const std::string& id) { return Caller{id, "verified_email"}; }

inline Headers headersAs(const Caller& caller, const std::string& body, Headers more = {}) {
  Headers headers;
  if (!caller.id.empty()) {
    headers.emplace_back("Authorization", testsupport::BearerFor(caller.id, caller.role));
  }
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

inline testsupport::Reply sendAs(const testsupport::TestServer& server, const Caller& caller,
                                 const std::string& method, const std::string& target,
                                 const std::string& body = "", Headers more = {}) {
  return server.Send(method, target, headersAs(caller, body, std::move(more)), body);
}

// A bookings server on the scratch database with one administrator.
class StudioTest : public BookingsTest {
 protected:
  void SetUp() override {
    BookingsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admin_ = anAdmin();
  }

  testsupport::Reply asAdmin(const std::string& method, const std::string& target,
                             const std::string& body = "", Headers more = {}) {
    return sendAs(*server_, admin_, method, target, body, std::move(more));
  }

  // The reply's JSON; a failed check when it is none.
  static json parsed(const testsupport::Reply& reply) {
    json value = json::parse(reply.body, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << reply.body;
    return value;
  }

  Caller admin_;
};

}  // namespace studio
