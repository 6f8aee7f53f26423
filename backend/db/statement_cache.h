#pragma once
// The statements a connection has prepared under a name of its own, so a
// statement the programs run again skips the server's parse and plan: each
// text is prepared once per connection and run by name from then on.
//
// Statement texts are the programs' constants (the ones built per request are
// sent as PerValuePlan and never come here), so a connection holds a small
// set; kLimit only guards against a caller that builds texts freely: past it,
// new texts run unnamed.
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
