#include "backend/db/statement_cache.h"

namespace db {

const std::string* StatementCache::NameFor(pqxx::connection_base& c, const std::string& sql) {
  auto found = names_.find(sql);
  if (found != names_.end()) return &found->second;
  if (names_.size() >= kLimit) return nullptr;
  std::string name = "s" + std::to_string(names_.size());
  // Only declared here: libpqxx prepares it on the server at its first run.
  c.prepare(name, sql);
  return &names_.emplace(sql, std::move(name)).first->second;
}

}  // namespace db
