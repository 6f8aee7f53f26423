#pragma once
// The gallery read tests' fixture: the portfolio routes on a real server over the scratch
// database, image rows made to measure, and the log lines the handlers write.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/db/read.h"
#include "backend/handlers/portfolio/images.h"
#include "tests/support/log.h"
#include "tests/support/routes.h"
#include "tests/support/testdata.h"

namespace gallerytest {

using Tags = std::optional<std::vector<std::string>>;
using Ids = std::vector<std::string>;

class GalleryTest : public testsupport::RoutesTest {
 protected:
  GalleryTest() : RoutesTest(testsupport::GalleryRoutes) {}
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    log_.emplace();
  }
  void TearDown() override {
    log_.reset();
    RoutesTest::TearDown();
  }

  // An image uploaded with the image key, minute minutes after a fixed instant (a higher minute
  // is newer); returns its row key.
  std::string anImage(const Tags& tags, int minute = 0, const std::string& key = "") {
    std::string imageKey = key.empty() ? std::to_string(1700000000000000000LL + ++uploads_) : key;
    std::string base = "http://127.0.0.1:4569/velmoria/portfolio/" + imageKey;
    std::optional<std::string> tagArray;
    if (tags) tagArray = db::TextArrayLiteral(*tags);
    return Scratch()
        .Query(
            {},
            "INSERT INTO images (url, thumbnail_url, tag_names, created_at) "
            "VALUES ($1, $2, $3::text[], '2025-03-01T10:00:00Z'::timestamptz + make_interval(mins "
            "=> $4)) "
            "RETURNING id",
            base + ".jpg", base + "_thumb.jpg", tagArray, minute)[0][0]
        .as<std::string>();
  }

  testsupport::Reply get(const std::string& target) { return server_->Send("GET", target); }

  // Serves the routes again on another database.
  void ServeOn(std::shared_ptr<db::ConnectionPool> database) {
    portfolio::Deps deps = testsupport::GalleryDeps();
    deps.DB = std::move(database);
    server_.reset();
    router_ = http::Router();
    portfolio::RegisterRoutes(router_, deps);
    server_ = std::make_unique<testsupport::TestServer>(router_);
  }

  // The "id" members of a JSON list reply, in order; fails the test unless the reply is 200 JSON.
  Ids ids(const std::string& target) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
    EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json") << target;
    Ids out;
    auto json = nlohmann::json::parse(reply.body, nullptr, false);
    if (!json.is_array()) {
      ADD_FAILURE() << target << " did not answer a list: " << reply.body;
      return out;
    }
    for (const auto& image : json) out.push_back(image["id"].get<std::string>());
    return out;
  }

  std::optional<testsupport::CapturedLog> log_;  // while a test runs

 private:
  int uploads_ = 0;
};

// Every byte percent-encoded, for building query strings.
inline std::string encode(const std::string& text) {
  std::string hex = testsupport::HexEncode(text), out;
  for (size_t i = 0; i < hex.size(); i += 2) out += "%" + hex.substr(i, 2);
  return out;
}

// A pool on a port where no server listens: every statement fails.
inline std::shared_ptr<db::ConnectionPool> unreachableDatabase() {
  db::PoolOptions options;
  options.connectionString = "host=127.0.0.1 port=1 dbname=none connect_timeout=2";
  options.size = 1;
  options.acquireTimeout = std::chrono::milliseconds(2000);
  return std::make_shared<db::ConnectionPool>(options);
}

}  // namespace gallerytest
