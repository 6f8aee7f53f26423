#pragma once
// The transaction a unit of work runs in (ConnectionPool::Transaction). Its
// statements run under the connection's prepared names when the pool keeps a
// statement cache, and unnamed when it doesn't.
#include <pqxx/pqxx>
#include <string>
#include <utility>

#include "backend/db/statement_cache.h"

namespace db {

// A statement whose best plan depends on the values bound to it, such as a
// LIKE pattern that an index serves when it is selective and a scan serves
// when it is not. It is always sent unnamed, so the server plans every run for
// its own values: a prepared statement may switch to one generic plan for all
// values after a few runs.
struct PerValuePlan {
  std::string sql;
};

// One statement with bound parameters ($1, $2, ...) on tx; by name when cache
// is given and has room, so the server parses and plans it once per connection.
template <typename... Args>
pqxx::result Run(pqxx::transaction_base& tx, StatementCache* cache, const std::string& sql,
                 Args&&... args) {
  if (cache) {
    if (const std::string* name = cache->NameFor(tx.conn(), sql)) {
      return tx.exec_prepared(*name, std::forward<Args>(args)...);
    }
  }
  return tx.exec_params(sql, std::forward<Args>(args)...);
}

template <typename... Args>
pqxx::result Run(pqxx::transaction_base& tx, StatementCache*, const PerValuePlan& statement,
                 Args&&... args) {
  return tx.exec_params(statement.sql, std::forward<Args>(args)...);
}

class Tx {
 public:
  Tx(pqxx::work& work, StatementCache* cache) : work_(work), cache_(cache) {}
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  template <typename Sql, typename... Args>
  pqxx::result Exec(const Sql& sql, Args&&... args) {
    return Run(work_, cache_, sql, std::forward<Args>(args)...);
  }

  // Exec for a statement that must return exactly one row; throws
  // pqxx::unexpected_rows otherwise.
  template <typename Sql, typename... Args>
  pqxx::row Exec1(const Sql& sql, Args&&... args) {
    pqxx::result rows = Exec(sql, std::forward<Args>(args)...);
    if (rows.size() != 1) throwUnexpectedRows(rows.size());
    return rows[0];
  }

  void Commit() { work_.commit(); }

 private:
  [[noreturn]] static void throwUnexpectedRows(std::size_t got);

  pqxx::work& work_;
  StatementCache* cache_;
};

}  // namespace db
