#pragma once
// The bookings program as an operator runs it, on the scratch database, and the rows and
// callers the stream tests need.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "backend/config/env.h"
#include "tests/notification_stream/sse_client.h"
#include "tests/programs/program.h"
#include "tests/support/database.h"
#include "tests/support/http.h"

namespace notificationstream {

using namespace std::chrono_literals;

// One instance of the bookings program on the scratch database.
struct Instance {
  std::unique_ptr<testsupport::Program> program;
  unsigned short port = 0;
};

// A reply read whole from a connection of its own.
struct Reply {
  int status = 0;
  std::string body;
};

class StreamTest : public testsupport::DatabaseTest {
 protected:
  // Starts an instance with these settings beside the database's; waits until it serves.
  Instance start(const std::map<std::string, std::string>& more = {}) {
    testsupport::TestTokenAuth();  // the tests' signing key, in JWT_SECRET
    Instance instance;
    instance.port = testsupport::FreePort();
    std::map<std::string, std::string> env = {
        {"JWT_SECRET", config::Getenv("JWT_SECRET")},
        {"POSTGRES_USER", config::Getenv("POSTGRES_USER")},
        {"POSTGRES_PASSWORD", config::Getenv("POSTGRES_PASSWORD")},
        {"POSTGRES_HOST", config::Getenv("POSTGRES_HOST")},
        {"POSTGRES_PORT", config::Getenv("POSTGRES_PORT")},
        {"POSTGRES_DB", config::Getenv("POSTGRES_DB")},
        {"LISTEN_ADDR", "127.0.0.1"},
        {"PORT", std::to_string(instance.port)}};
    for (const auto& [name, value] : more) env[name] = value;
    instance.program =
        std::make_unique<testsupport::Program>("bookings", std::vector<std::string>{}, env);
    EXPECT_TRUE(instance.program->WaitForLog(
        "listening on http://127.0.0.1:" + std::to_string(instance.port), 10s))
        << instance.program->Err();
    return instance;
  }

  static Headers asAdmin(Headers more = {}) {
    Headers headers = {{"Authorization", testsupport::BearerFor("stream-admin", "admin")}};
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
  }

  static std::string aCustomer() {
    return Scratch()
        .Query({},
               "INSERT INTO users (n_first_name, n_last_name, email, account_role) "
               "VALUES ('Ada', 'Lovelace', gen_random_uuid()::text || '@example.com', "
               "'verified_email') RETURNING id")[0]["id"]
        .as<std::string>();
  }

  // A new booking's notification, as a creation leaves it; its id.
  static int64_t aNotification(const std::string& customer) {
    std::string booking = Scratch()
                              .Query({},
                                     "INSERT INTO bookings (user_id, start_time, created_by) "
                                     "VALUES ($1, now() + interval '5 days', $1) RETURNING id",
                                     customer)[0]["id"]
                              .as<std::string>();
    return Scratch()
        .Query({},
               "INSERT INTO admin_notifications (reason, booking_id, user_id) "
               "VALUES ('pending_booking', $1, $2) RETURNING id",
               booking, customer)[0]["id"]
        .as<int64_t>();
  }

  // One request on a connection of its own, read to its end.
  static Reply request(unsigned short port, const std::string& method, const std::string& target,
                       const Headers& headers, const std::string& body = "") {
    std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
    if (!body.empty()) {
      bytes += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n";
    }
    bytes += "Connection: close\r\n\r\n" + body;
    std::string raw = testsupport::SendRaw(port, bytes);
    Reply reply;
    if (raw.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(raw.substr(9, 3));
    if (size_t head = raw.find("\r\n\r\n"); head != std::string::npos) {
      reply.body = raw.substr(head + 4);
    }
    return reply;
  }
};

}  // namespace notificationstream
