#pragma once
// The statements a connection has prepared under a name of its own, so a
// statement the programs run again skips the server's parse and plan: each
// text is prepared once per connection and run by name from then on.
//
// Statement texts are the programs' constants plus the few built from a
// request's shape (filters, search terms), so a connection holds a small,
// bounded set; past kLimit texts, new ones run unnamed.
#include <cstddef>
#include <pqxx/pqxx>
#include <string>
#include <unordered_map>

namespace db {

class StatementCache {
 public:
  static constexpr std::size_t kLimit = 256;

  // The name sql runs under on connection c, declaring it to c the first
  // time; null when the cache is full and sql is new to it.
  const std::string* NameFor(pqxx::connection_base& c, const std::string& sql);

  // Forgets every name: the connection they were prepared on is gone.
  void Clear() { names_.clear(); }

 private:
  std::unordered_map<std::string, std::string> names_;  // statement text -> name
};

}  // namespace db
