// The built programs as an operator runs them: start-up failures, serving, and
// a clean exit on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <future>
#include <pqxx/pqxx>

#include "backend/auth/hs256.h"
#include "backend/config/env.h"
#include "tests/programs/program.h"
#include "tests/support/database.h"
#include "tests/support/http.h"

namespace {

using namespace std::chrono_literals;

using testsupport::FreePort;
using testsupport::Program;

const std::regex kLogPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(ProgramsTest, BookingsStopsWhenTheDatabaseIsDownOutsideAScratchRun) {
  // Nothing listens on the chosen database port, so the connection is refused, and no --scratch is
  // given to let the program start regardless.
  Program bookings("bookings", {},
                   {{"JWT_SECRET", "program-test-secret"},
                    {"POSTGRES_HOST", "127.0.0.1"},
                    {"POSTGRES_PORT", std::to_string(FreePort())},
                    {"POSTGRES_USER", "nobody"},
                    {"POSTGRES_DB", "none"},
                    {"PORT", std::to_string(FreePort())}});
  EXPECT_EQ(bookings.Wait(10s), 1);
  std::string err = bookings.Err();
  EXPECT_TRUE(std::regex_search(err, kLogPrefix)) << err;
  EXPECT_NE(err.find(" failed to initialize prod service: db test failed: "), std::string::npos)
      << err;
  // One newline means the failure is reported as a single log line, with no second message or
  // trace after it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(ProgramsTest, ScratchRunStartsWithoutADatabaseAndStopsCleanlyOnSIGTERM) {
  unsigned short port = FreePort();
  Program bookings("bookings", {"--scratch"},
                   {{"JWT_SECRET", "program-test-secret"},
                    {"POSTGRES_HOST", "127.0.0.1"},
                    {"POSTGRES_PORT", std::to_string(FreePort())},
                    {"LISTEN_ADDR", "127.0.0.1"},
                    {"PORT", std::to_string(port)}});
  ASSERT_TRUE(bookings.WaitForLog("listening on http://127.0.0.1:" + std::to_string(port), 10s))
      << bookings.Err();
  std::string raw =
      testsupport::SendRaw(port, "GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 404", 0), 0u) << raw;
  bookings.Signal(SIGTERM);
  EXPECT_EQ(bookings.Wait(10s), 0);
  // The signing key must not show up anywhere in the log of a whole run, from start to stop.
  EXPECT_EQ(bookings.Err().find("program-test-secret"), std::string::npos);
}

TEST(ProgramsTest, ProgramsRefuseToStartWithoutASigningKey) {
  for (const char* name : {"portfolio", "bookings"}) {
    // The environment passed here replaces the test's own, so a JWT_SECRET set for the test run
    // cannot reach the program and hide the failure.
    Program program(name, {"--scratch"},
                    {{"POSTGRES_HOST", "127.0.0.1"},
                     {"POSTGRES_PORT", std::to_string(FreePort())},
                     {"PORT", std::to_string(FreePort())}});
    EXPECT_NE(program.Wait(10s), 0) << name;
    EXPECT_NE(program.Err().find("JWT_SECRET is not set"), std::string::npos) << program.Err();
  }
}

TEST(ProgramsTest, ProgramsReportEveryWrongSettingBeforeTheyStart) {
  for (const char* name : {"portfolio", "bookings"}) {
    // Three settings are wrong and the signing key is absent, so one run has to report four
    // faults; a program that stopped at the first would fail the loop below. 70000 is a whole
    // number but above 65535, the highest TCP port.
    Program program(name, {},
                    {{"PORT", "70000"}, {"DB_POOL_SIZE", "ten"}, {"METRICS_ADDR", "nowhere"}});
    EXPECT_NE(program.Wait(10s), 0) << name;
    for (const char* fault :
         {"PORT: 70000 is out of range", "DB_POOL_SIZE: \"ten\" is not a whole number",
          "METRICS_ADDR: must be host:port", "JWT_SECRET is not set"}) {
      EXPECT_NE(program.Err().find(fault), std::string::npos)
          << name << " reports " << fault << ": " << program.Err();
    }
    EXPECT_EQ(program.Err().find("listening"), std::string::npos) << name << ": " << program.Err();
  }
}

TEST(ProgramsTest, IssueTokenPrintsOneVerifiableToken) {
  Program issue("issue-token", {"user-42", "admin"}, {{"JWT_SECRET", "issue-secret"}});
  ASSERT_EQ(issue.Wait(10s), 0);
  std::string out = issue.Out();
  ASSERT_FALSE(out.empty());
  // The token is the whole output apart from one newline, which has to go before verification
  // because it is not part of the signature.
  EXPECT_EQ(out.back(), '\n');
  out.pop_back();
  auto claims = auth::HS256("issue-secret").Verify(out, std::chrono::system_clock::now());
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["user_id"], "user-42");
  EXPECT_EQ((*claims)["role"], "admin");

  // With the role missing, standard output must stay empty, so a script capturing it cannot
  // mistake a usage message for a token.
  Program usage("issue-token", {"only-one"}, {{"JWT_SECRET", "issue-secret"}});
  EXPECT_NE(usage.Wait(10s), 0);
  EXPECT_TRUE(usage.Out().empty());
}

// One request on an open connection, and the reply's bytes up to the end of its body.
std::string exchange(boost::asio::ip::tcp::socket& socket, const std::string& request) {
  boost::asio::write(socket, boost::asio::buffer(request));
  std::string reply;
  char chunk[4096];
  for (;;) {
    // This overload throws when the connection closes or fails, so a reply cut short fails the
    // test instead of looping forever.
    size_t n = socket.read_some(boost::asio::buffer(chunk));
    reply.append(chunk, n);
    size_t head = reply.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    // The match holds iterators into the searched string, so the headers are kept in a named
    // string that outlives it.
    std::smatch length;
    std::string headers = reply.substr(0, head);
    // Without a Content-Length the reply is returned as soon as its headers are complete, with
    // whatever part of the body came along.
    if (!std::regex_search(headers, length, std::regex("Content-Length: (\\d+)"))) return reply;
    // The body starts 4 bytes after the start of the blank line's "\r\n\r\n". With that found at
    // 100 and a length of 20, the reply is complete at 124 bytes. Waiting for a length rather than
    // for the end of the stream lets the connection serve another request.
    if (reply.size() >= head + 4 + std::stoul(length[1].str())) return reply;
  }
}

class ProgramOnDatabaseTest : public testsupport::DatabaseTest {};

TEST_F(ProgramOnDatabaseTest, AStopSignalTurnsReadinessOffWhileARequestInFlightFinishes) {
  // The token below has to name a user that exists in the database, so the row is inserted first
  // and its generated id goes into the claims.
  const std::string user = Scratch()
                               .Query({},
                                      "INSERT INTO users (account_role) VALUES "
                                      "('verified_email') RETURNING id")[0][0]
                               .as<std::string>();
  const std::string secret = "drain-test-secret-0123456789";
  const std::string token = auth::HS256(secret).Sign(
      R"({"exp":4102444800,"role":"verified_email","user_id":")" + user + "\"}");
  unsigned short port = FreePort();
  Program bookings("bookings", {},
                   {{"JWT_SECRET", secret},
                    {"POSTGRES_USER", config::Getenv("POSTGRES_USER")},
                    {"POSTGRES_PASSWORD", config::Getenv("POSTGRES_PASSWORD")},
                    {"POSTGRES_HOST", config::Getenv("POSTGRES_HOST")},
                    {"POSTGRES_PORT", config::Getenv("POSTGRES_PORT")},
                    {"POSTGRES_DB", config::Getenv("POSTGRES_DB")},
                    {"LISTEN_ADDR", "127.0.0.1"},
                    {"PORT", std::to_string(port)}});
  ASSERT_TRUE(bookings.WaitForLog("listening on http://127.0.0.1:" + std::to_string(port), 10s))
      << bookings.Err();

  // A load balancer's kept-alive connection, ready before the stop.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket probe(ioc);
  probe.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  const std::string readyz = "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(exchange(probe, readyz).rfind("HTTP/1.1 200", 0), 0u);

  // A request held in flight by a lock on its table.
  pqxx::connection locker(db::ScratchConnectionString());
  pqxx::work lock(locker);
  lock.exec("LOCK TABLE bookings IN ACCESS EXCLUSIVE MODE");
  // The request blocks until the lock goes, so it runs on its own thread while this one sends the
  // signal and probes readiness. The captured port and token outlive it, since the result is
  // collected before the test ends.
  auto inFlight = std::async(std::launch::async, [&] {
    return testsupport::SendRaw(port,
                                "GET /api/bookings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                    token + "\r\nConnection: close\r\n\r\n",
                                10000);
  });
  // The signal must come after the request has reached the database, or there would be nothing in
  // flight to drain. A query waiting for a lock still counts as active in pg_stat_activity. The
  // polling query contains the searched text itself, so it excludes its own backend by pid;
  // without that the loop would end at once.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (
      Scratch()
              .Query({},
                     "SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND "
                     "datname = current_database() AND query LIKE '%FROM bookings WHERE user_id%' "
                     "AND pid <> pg_backend_pid()")[0][0]
              .as<int>() == 0 &&
      std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);

  bookings.Signal(SIGTERM);
  ASSERT_TRUE(bookings.WaitForLog("bookings shutting down", 5s)) << bookings.Err();
  // Asked on the connection opened before the signal: a draining program still answers there, but
  // with 503, so that a load balancer stops sending it traffic.
  std::string draining = exchange(probe, readyz);
  EXPECT_EQ(draining.rfind("HTTP/1.1 503", 0), 0u) << draining;
  EXPECT_NE(draining.find(R"("server":"stopping")"), std::string::npos) << draining;
  // A timeout after no wait at all means the reply is still outstanding. This has to be checked
  // before the lock is released, because afterwards the request may finish at any moment.
  EXPECT_EQ(inFlight.wait_for(0s), std::future_status::timeout) << "the request was cut short";

  // Ending the transaction releases the table lock. The held query can then run, the request
  // completes with 200, and only then is the program expected to exit.
  lock.abort();
  std::string finished = inFlight.get();
  EXPECT_EQ(finished.rfind("HTTP/1.1 200", 0), 0u) << finished;
  EXPECT_EQ(bookings.Wait(10s), 0);

  // One access line per request, and nothing of the token in any line.
  const std::string& log = bookings.Err();
  EXPECT_NE(log.find("access method=GET route=/api/bookings status=200"), std::string::npos) << log;
  EXPECT_NE(log.find("access method=GET route=/readyz status=503"), std::string::npos) << log;
  // A signed token is header, payload and signature joined by dots. The first and last are
  // searched for separately, so a log line holding just one of them is caught too.
  for (const std::string& part :
       {token.substr(0, token.find('.')), token.substr(token.rfind('.') + 1)}) {
    EXPECT_EQ(log.find(part), std::string::npos) << "a part of the token was logged";
  }
  EXPECT_EQ(log.find(secret), std::string::npos);
}

}  // namespace
