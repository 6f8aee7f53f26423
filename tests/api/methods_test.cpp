// HEAD and OPTIONS on every path of each program's document, answered by the
// programs as mounted by the mains, on the scratch database.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "backend/metrics/process.h"
#include "backend/ops/program.h"
#include "backend/programs/programs.h"
#include "tests/support/database.h"
#include "tests/support/http.h"
#include "tests/support/routes.h"

namespace {

using nlohmann::json;

// Walks each program's built OpenAPI document and sends the requests it promises to a server over
// that program's mounted routes. The test first inserts the rows that path parameters will name,
// then mounts one router at a time and hands it to walk, which loads the document and fills in
// each path. The rows have to be there before the walk, since HEAD must succeed on paths that name
// one.
std::string builtDocument(const std::string& name) {
  std::ifstream file(std::string(BUILD_DIR) + "/api/" + name + ".openapi.json");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The path with its parameters filled with values that name rows made here.
std::string filled(std::string path, const std::string& id) {
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"{id}", id}, {"{date}", "2030-01-07"}}) {
    // Replaces the first occurrence only, and leaves a path without the placeholder as it is: with
    // id 7, /api/bookings/{id}/calendar becomes /api/bookings/7/calendar.
    if (auto at = path.find(name); at != std::string::npos) path.replace(at, name.size(), value);
  }
  return path;
}

class MethodsTest : public testsupport::DatabaseTest {
 protected:
  // Each documented path: OPTIONS is 204 with Allow, and HEAD where GET is
  // documented is a 2xx without a body.
  void walk(const std::string& program, const http::Router& router, const std::string& id,
            const std::string& query) {
    // With exceptions turned off, text that isn't JSON (an absent file reads as empty) parses to a
    // discarded value, which fails the next check. A failed ASSERT leaves walk only, so the other
    // program is still walked.
    json document = json::parse(builtDocument(program), nullptr, false);
    ASSERT_TRUE(document.is_object()) << program << ": no built document";
    testsupport::TestServer server(router);
    std::vector<std::pair<std::string, std::string>> admin = {
        {"Authorization", testsupport::BearerFor("methods-admin", "admin")}};
    for (const auto& [path, item] : document["paths"].items()) {
      std::string target = filled(path, id);
      ASSERT_TRUE(item.contains("options")) << program << " " << path << ": OPTIONS undocumented";
      auto options = server.Send("OPTIONS", target);
      EXPECT_EQ(options.status, 204) << program << " OPTIONS " << target;
      EXPECT_NE(options.headers.Get("Allow").find("OPTIONS"), std::string::npos)
          << program << " OPTIONS " << target;
      if (!item.contains("get")) {
        EXPECT_FALSE(item.contains("head")) << program << " " << path;
        continue;
      }
      ASSERT_TRUE(item.contains("head")) << program << " " << path << ": HEAD undocumented";
      // Availability alone needs a query to succeed. The admin token goes with every HEAD, so that
      // routes for admins answer too; OPTIONS above is sent without it.
      auto head = server.Send("HEAD", target + (path == "/api/availability" ? query : ""), admin);
      // Integer division keeps the hundreds, so 200 and 204 both pass.
      EXPECT_EQ(head.status / 100, 2) << program << " HEAD " << target;
      EXPECT_EQ(head.body, "") << program << " HEAD " << target;
    }
  }
};

TEST_F(MethodsTest, EveryPathAnswersOptionsAndHeadWhereItAnswersGet) {
  auto& db = Scratch();
  db.Query({}, "INSERT INTO users (id, account_role) VALUES ('methods-admin', 'admin')");
  db.Query({},
           "INSERT INTO services (id, name, duration_minutes) VALUES ('methods-cut', 'Cut', 30)");
  std::string booking =
      db.Query({},
               "INSERT INTO bookings (user_id, start_time) "
               "VALUES ('methods-admin', now() + interval '3 days') RETURNING id")[0][0]
          .as<std::string>();
  // The number in both file names is the id that the gallery's walk puts into its paths.
  db.Query({},
           "INSERT INTO images (url, thumbnail_url) VALUES "
           "('http://s3/velmoria/portfolio/1234567890123456789.jpg', "
           "'http://s3/velmoria/portfolio/1234567890123456789_thumb.jpg')");
  auto registry = std::make_shared<metrics::Registry>();
  metrics::AddProcessMetrics(*registry);

  http::Router bookings;
  bookings::Deps bookingDeps = testsupport::BookingsDeps();
  programs::MountBookings(bookings, bookingDeps);
  ops::MountOperations(bookings, programs::BookingsChecks(bookingDeps), nullptr, registry);
  walk("bookings", bookings, booking, "?service_ids=methods-cut&from=2030-01-07&to=2030-01-07");

  http::Router gallery;
  portfolio::Deps galleryDeps = testsupport::GalleryDeps();
  programs::MountPortfolio(gallery, galleryDeps);
  ops::MountOperations(gallery, programs::PortfolioChecks(galleryDeps), nullptr, registry);
  walk("portfolio", gallery, "1234567890123456789", "");
}

}  // namespace
