#include "backend/internal/dav/service.h"

#include <cctype>
#include <stdexcept>

#include "backend/db/settings.h"
#include "backend/logger/logger.h"

namespace dav {

namespace {

std::string urlEscape(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string ConnectionURL() {
  return "postgres://" + urlEscape(db::Getenv("POSTGRES_USER")) + ":" +
         urlEscape(db::Getenv("POSTGRES_PASSWORD")) + "@" +
         urlEscape(db::Getenv("POSTGRES_HOST")) + ":" +
         urlEscape(db::GetenvOr("POSTGRES_PORT", "5432")) + "/" +
         urlEscape(db::Getenv("POSTGRES_DB"));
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
  Service = std::make_shared<BaseService>(BaseService{std::make_shared<db::ConnectionPool>(options)});
  testDB(*Service->db);
}

std::shared_ptr<BaseService> Startup() {
  std::shared_ptr<BaseService> Service;
  try {
    connect(Service);
  } catch (const std::exception& e) {
    if (db::Getenv(db::kScratchRunVariable).empty()) {
      logger::Fatalf("failed to initialize prod service: %s", e.what());
    }
  }
  return Service;
}

}  // namespace dav
