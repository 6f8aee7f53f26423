/*
 * Joins key=value pairs with single spaces, each value quoted so that spaces, quotes and
 * backslashes stay inside it.
 */
#include "backend/db/conninfo.h"

namespace db {

std::string QuoteConninfoValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    // The value it's comes out as 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string Conninfo(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string conninfo;
  for (const auto& [key, value] : fields) {
    if (value.empty()) continue;
    if (!conninfo.empty()) conninfo += ' ';
    conninfo += key;
    conninfo += '=';
    conninfo += QuoteConninfoValue(value);
  }
  return conninfo;
}

}  // namespace db
