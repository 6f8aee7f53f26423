// Each program's route table against its API document, and the document and
// reference page each program serves.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "backend/metrics/process.h"
#include "backend/ops/program.h"
#include "backend/programs/programs.h"
#include "tests/support/http.h"

namespace {

using Operations = std::set<std::string>;  // "METHOD /path"

// One program under test. The two tests that build a router make a fresh one for each program, so
// no routes carry over from one to the next.
struct Program {
  // Also the stem of the built files: "bookings" leads to bookings.openapi.json and
  // bookings.docs.html, so it must match the names the build writes.
  const char* name;
  std::function<void(http::Router&)> mount;
};

// The operational routes as a program mounts them on its public port.
void mountOperations(http::Router& router) {
  auto registry = std::make_shared<metrics::Registry>();
  // The /metrics check below looks for process_start_time_seconds, which comes from these figures.
  metrics::AddProcessMetrics(*registry);
  ops::MountOperations(router, {}, nullptr, registry);
}

// The route tables as the mains build them (operations on the public port). The handles are left
// empty: the routes are only listed, and the two routes served here use none.
const Program kPrograms[] = {
    {"portfolio",
     [](http::Router& router) {
       programs::MountPortfolio(router, portfolio::Deps{});
       mountOperations(router);
     }},
    {"bookings",
     [](http::Router& router) {
       programs::MountBookings(router, bookings::Deps{});
       mountOperations(router);
     }},
};

// Binary mode keeps the bytes as they are, since callers compare them with served bodies. A file
// that cannot be opened gives an empty string, not an error, so callers have to check for that
// themselves.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string builtFile(const std::string& name) {
  return readFile(std::string(BUILD_DIR) + "/api/" + name);
}

// The routes, with what the router answers on every path by itself: HEAD where
// GET is taken, and OPTIONS.
Operations routeTable(const http::Router& router) {
  // A set, so a path with several methods yields its OPTIONS entry once: GET /x and POST /x
  // together give GET, HEAD, OPTIONS and POST, four entries.
  Operations operations;
  for (const http::Route& route : router.Routes()) {
    operations.insert(route.method + " " + route.pattern);
    if (route.method == "GET") operations.insert("HEAD " + route.pattern);
    operations.insert("OPTIONS " + route.pattern);
  }
  return operations;
}

// Turns each path and method into the same "METHOD /path" text as routeTable, so that the two sets
// compare directly: "get" under "/docs" becomes "GET /docs". Throws if the document has no
// "paths".
Operations documented(const nlohmann::json& document) {
  static const std::set<std::string> kMethods = {"get",  "put",     "post",  "delete",
                                                 "head", "options", "patch", "trace"};
  Operations operations;
  for (const auto& [path, item] : document.at("paths").items()) {
    for (const auto& [key, operation] : item.items()) {
      // A path item may also hold keys that are not methods, such as "parameters" or "summary".
      if (!kMethods.count(key)) continue;
      std::string method = key;
      // toupper is undefined for negative values, hence the cast to unsigned char first.
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      operations.insert(method + " " + path);
    }
  }
  return operations;
}

// The entries of the first set that the second lacks, one to a line in sorted order; called both
// ways round to explain a mismatch.
std::string without(const Operations& these, const Operations& those) {
  std::string out;
  for (const auto& operation : these) {
    if (!those.count(operation)) out += "\n  " + operation;
  }
  return out.empty() ? " none" : out;
}

TEST(ApiDocumentTest, RouteTableEqualsTheDocumentsOperations) {
  for (const Program& program : kPrograms) {
    // With exceptions off, text that does not parse gives a discarded value, for which is_object()
    // is false. A missing file, read as empty text, therefore ends in the message below.
    auto document = nlohmann::json::parse(builtFile(std::string(program.name) + ".openapi.json"),
                                          nullptr, false);
    ASSERT_TRUE(document.is_object()) << program.name << ": build/api holds no JSON document";
    http::Router router;
    program.mount(router);
    Operations served = routeTable(router);
    Operations described = documented(document);
    // Two empty sets would compare equal, so an empty route table has to fail separately.
    EXPECT_FALSE(served.empty()) << program.name;
    EXPECT_EQ(served, described) << program.name
                                 << "\nserved but not documented:" << without(served, described)
                                 << "\ndocumented but not served:" << without(described, served);
  }
}

TEST(ApiDocumentTest, EachProgramServesItsOwnDocumentReferenceAndFigures) {
  for (const Program& program : kPrograms) {
    http::Router router;
    program.mount(router);
    // Declared after the router, so it is destroyed before the router it serves.
    testsupport::TestServer server(router);
    const std::string name = program.name;

    auto document = server.Send("GET", "/openapi.json");
    EXPECT_EQ(document.status, 200) << name << ": " << document.body.substr(0, 200);
    EXPECT_EQ(document.headers.Get("Content-Type"), "application/json") << name;
    // Compared byte for byte, so even a change of spacing between the built and the served
    // document fails.
    EXPECT_EQ(document.body, builtFile(name + ".openapi.json"))
        << name << ": /openapi.json differs from the document built from api/" << name << ".yaml";
    auto parsed = nlohmann::json::parse(document.body, nullptr, false);
    EXPECT_EQ(parsed.value("openapi", ""), "3.1.0") << name;

    auto page = server.Send("GET", "/docs");
    EXPECT_EQ(page.status, 200) << name;
    EXPECT_EQ(page.headers.Get("Content-Type"), "text/html; charset=utf-8") << name;
    EXPECT_EQ(page.body, builtFile(name + ".docs.html"))
        << name << ": /docs differs from the page built from the document";

    auto figures = server.Send("GET", "/metrics");
    EXPECT_EQ(figures.status, 200) << name;
    EXPECT_EQ(figures.headers.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
        << name;
    // Only the TYPE line is looked for, as the figures themselves differ from run to run.
    EXPECT_NE(figures.body.find("# TYPE process_start_time_seconds gauge"), std::string::npos)
        << name << ": /metrics lacks the process figures:\n"
        << figures.body.substr(0, 300);
  }
}

TEST(ApiDocumentTest, TheReferencePageLoadsNothingFromElsewhere) {
  for (const Program& program : kPrograms) {
    std::string page = builtFile(std::string(program.name) + ".docs.html");
    // Nothing can be found in an empty page, so without this a missing file would pass every check
    // below.
    ASSERT_FALSE(page.empty()) << program.name;
    // Each text stops after "http", so it matches both http and https addresses.
    for (const char* outside :
         {"<script src=\"http", "<link href=\"http", "<link rel=\"stylesheet\" href=\"http"}) {
      EXPECT_EQ(page.find(outside), std::string::npos)
          << program.name << ": the reference page loads something from elsewhere: " << outside;
    }
  }
}

}  // namespace
