#include "backend/internal/dav/service.h"

#include <stdexcept>

#include "backend/config/env.h"
#include "backend/db/settings.h"
#include "backend/logger/logger.h"
#include "backend/text/percent_encode.h"

namespace dav {

std::string ConnectionURL() {
  return "postgres://" + text::PercentEncode(config::Getenv("POSTGRES_USER")) + ":" +
         text::PercentEncode(config::Getenv("POSTGRES_PASSWORD")) + "@" +
         text::PercentEncode(config::Getenv("POSTGRES_HOST")) + ":" +
         text::PercentEncode(config::GetenvOr("POSTGRES_PORT", "5432")) + "/" +
         text::PercentEncode(config::Getenv("POSTGRES_DB"));
}

void testDB(db::ConnectionPool& pool) {
  try {
    pqxx::result r = pool.Query(context::Context(), "SELECT 1");
    if (r.size() != 1 || r[0][0].as<int>() != 1) throw std::runtime_error("unexpected result");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("db test failed: ") + e.what());
  }
}

void connect(std::shared_ptr<BaseService>& Service) {
  db::PoolOptions options;
  options.connectionString = ConnectionURL();
  options.size = 2;
  options.statementTimeout = std::chrono::milliseconds(0);  // a start-up check has no deadline
  options.statementCache = db::StatementCacheSetting();
  Service =
      std::make_shared<BaseService>(BaseService{std::make_shared<db::ConnectionPool>(options)});
  testDB(*Service->db);
}

std::shared_ptr<BaseService> Startup() {
  std::shared_ptr<BaseService> Service;
  try {
    connect(Service);
  } catch (const std::exception& e) {
    if (config::Getenv(db::kScratchRunVariable).empty()) {
      logger::Fatalf("failed to initialize prod service: %s", e.what());
    }
  }
  return Service;
}

}  // namespace dav
