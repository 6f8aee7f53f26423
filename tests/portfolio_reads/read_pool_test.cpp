// The gallery's public reads on a pool of their own (a standby's), every other
// route on the serving pool; and the read pool as DB_READ_HOST and DB_READ_PORT make it.
#include <map>

#include "backend/config/env.h"
#include "backend/config/portfolio_settings.h"
#include "backend/programs/common.h"
#include "backend/programs/programs.h"
#include "tests/portfolio_reads/gallery.h"

namespace gallerytest {
namespace {

// The four public reads, each with what a working database answers.
const std::vector<std::string> kPublicReads = {"/api/portfolio/images", "/api/portfolio/filters",
                                               "/api/portfolio/tags?q=a",
                                               "/api/portfolio/images/1700000000000000001"};

// Gives the routes two pools at once, so that making one of them unreachable shows by the reply
// which pool a route needs.
class ReadPoolTest : public GalleryTest {
 protected:
  // Starts from fresh GalleryDeps on each call, so no pool of an earlier call stays behind. The
  // pools must be set before RegisterRoutes receives the deps.
  void serve(std::shared_ptr<db::ConnectionPool> primary,
             std::shared_ptr<db::ConnectionPool> reads) {
    deps_ = testsupport::GalleryDeps();
    deps_.DB = std::move(primary);
    deps_.ReadDB = std::move(reads);
    // The old server was built on router_, so it goes before router_ is replaced.
    server_.reset();
    router_ = http::Router();
    portfolio::RegisterRoutes(router_, deps_);
    server_ = std::make_unique<testsupport::TestServer>(router_);
  }
  // A member, so that it is still there after serve() returns, while the test sends its requests.
  portfolio::Deps deps_;
};

TEST_F(ReadPoolTest, PublicReadsGoToTheReadPool) {
  // The id is fixed because the last target in kPublicReads names it.
  anImage(Tags{{"colour:red"}}, 0, "1700000000000000001");
  // A read that needed the serving pool could not answer 200 here.
  serve(unreachableDatabase(), ScratchPool());
  for (const std::string& target : kPublicReads) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 200) << target << " with only the read pool reachable: " << reply.body;
  }
}

TEST_F(ReadPoolTest, WithoutAReadPoolPublicReadsUseTheServingPool) {
  anImage(Tags{{"colour:red"}}, 0, "1700000000000000001");
  ServeOn(ScratchPool());
  for (const std::string& target : kPublicReads) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 200) << target << " without a read pool: " << reply.body;
  }
}

TEST_F(ReadPoolTest, WritesStayOffTheReadPool) {
  std::string id = anImage(Tags{{"colour:red"}});
  // The reverse of the first test: now the read pool is the one that cannot be reached.
  serve(ScratchPool(), unreachableDatabase());
  auto reply = server_->Send("DELETE", "/api/portfolio/images/" + id,
                             {{"Authorization", testsupport::BearerFor("admin-1", "admin")}});
  EXPECT_EQ(reply.status, 204) << "a deletion runs on the serving pool while the read pool is "
                                  "unreachable: "
                               << reply.body;
  // The status alone would not show that the row went, so the table is asked directly.
  EXPECT_EQ(Scratch().Query({}, "SELECT count(*) FROM images WHERE id = $1", id)[0][0].as<int>(), 0)
      << "the image row is gone from the serving database";
}

TEST_F(ReadPoolTest, ReadinessChecksTheReadPoolWhenThereIsOne) {
  portfolio::Deps deps = testsupport::GalleryDeps();
  std::vector<std::string> names;
  for (const auto& check : programs::PortfolioChecks(deps)) names.push_back(check.name);
  // The whole list is compared, so an extra check or another order fails too.
  EXPECT_EQ(names, std::vector<std::string>{"database"}) << "checks without a read pool";
  deps.ReadDB = ScratchPool();
  // Without this the second round would append to the names of the first.
  names.clear();
  for (const auto& check : programs::PortfolioChecks(deps)) names.push_back(check.name);
  EXPECT_EQ(names, (std::vector<std::string>{"database", "read_database"}))
      << "checks with a read pool";
}

TEST_F(ReadPoolTest, TheReadPoolComesFromDbReadHostAndPort) {
  std::string host = config::Getenv("POSTGRES_HOST"), port = config::Getenv("POSTGRES_PORT");
  if (host.empty() || port.empty()) GTEST_SKIP() << "POSTGRES_HOST or POSTGRES_PORT is not set";
  // The host under .invalid never resolves, so a pool that took the serving database's host could
  // not run the query at the end.
  std::map<std::string, std::string> values = {
      {"JWT_SECRET", "read-pool-secret"},
      {"POSTGRES_USER", config::Getenv("POSTGRES_USER")},
      {"POSTGRES_PASSWORD", config::Getenv("POSTGRES_PASSWORD")},
      {"POSTGRES_HOST", "primary.invalid"},
      {"POSTGRES_DB", config::Getenv("POSTGRES_DB")}};
  // Captures values by reference and builds a new reader each time, so every call sees the entries
  // added since the last one.
  auto read = [&] {
    config::Reader reader(config::Values(values));
    config::PortfolioSettings settings = config::ReadPortfolioSettings(reader, {});
    EXPECT_EQ(reader.Faults(), std::vector<std::string>{});
    return settings;
  };
  EXPECT_FALSE(read().readDatabase) << "no read pool without DB_READ_HOST";
  values["DB_READ_HOST"] = host;
  // An ASSERT, because the lines below dereference readDatabase.
  ASSERT_TRUE(read().readDatabase) << "a read pool with DB_READ_HOST set";
  EXPECT_EQ(read().readDatabase->port, "5432") << "DB_READ_PORT defaults to 5432";
  values["DB_READ_PORT"] = port;
  config::PortfolioSettings settings = read();
  // The user, password and database name can only come from settings.database, as no DB_READ_
  // variable gives them.
  auto pool = programs::OpenPool(settings.database, *settings.readDatabase,
                                 std::make_shared<db::PoolMetrics>());
  // The server reports the port it is itself configured to listen on, so POSTGRES_PORT must be
  // that port and not one forwarded to it.
  EXPECT_EQ(pool->Query({}, "SELECT current_setting('port')")[0][0].as<std::string>(), port)
      << "the read pool connects to DB_READ_HOST:DB_READ_PORT as the POSTGRES_* user";
}

}  // namespace
}  // namespace gallerytest
