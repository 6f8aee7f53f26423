#include "backend/internal/dav/service.h"

#include <stdexcept>

#include "backend/logger/logger.h"
#include "backend/text/percent_encode.h"

namespace dav {

std::string ConnectionURL(const db::Endpoint& database) {
  return "postgres://" + text::PercentEncode(database.user) + ":" +
         text::PercentEncode(database.password) + "@" + text::PercentEncode(database.host) + ":" +
         text::PercentEncode(database.port) + "/" + text::PercentEncode(database.name);
}

void testDB(db::ConnectionPool& pool) {
  try {
    pqxx::result r = pool.Query(context::Context(), "SELECT 1");
    if (r.size() != 1 || r[0][0].as<int>() != 1) throw std::runtime_error("unexpected result");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("db test failed: ") + e.what());
  }
}

void connect(std::shared_ptr<BaseService>& Service, const Settings& settings) {
  db::PoolOptions options;
  options.connectionString = ConnectionURL(settings.database);
  options.size = 2;
  options.statementTimeout = std::chrono::milliseconds(0);  // a start-up check has no deadline
  options.statementCache = settings.statementCache;
  Service =
      std::make_shared<BaseService>(BaseService{std::make_shared<db::ConnectionPool>(options)});
  testDB(*Service->db);
}

std::shared_ptr<BaseService> Startup(const Settings& settings) {
  std::shared_ptr<BaseService> Service;
  try {
    connect(Service, settings);
  } catch (const std::exception& e) {
    if (!settings.scratchRun) {
      logger::Fatalf("failed to initialize prod service: %s", e.what());
    }
  }
  return Service;
}

}  // namespace dav
