/*
 * Converts between PostgreSQL's text forms and C++ values: times and text arrays on the way in,
 * array literals on the way out. The readers throw on a value they can't take rather than return
 * part of it. The literal builders write a whole list as one string, so that it binds as a single
 * parameter.
 */
#include "backend/db/read.h"

#include <stdexcept>

namespace db {

timeutil::Time ReadTime(const pqxx::field& field) {
  if (field.is_null())
    throw std::runtime_error("unexpected NULL time in column " + std::string(field.name()));
  auto parsed = timeutil::ParsePostgres(field.c_str());
  if (!parsed) throw std::runtime_error("cannot parse time \"" + std::string(field.c_str()) + "\"");
  return timeutil::InLocalZone(parsed->instant);
}

std::optional<std::vector<std::string>> ReadTextArray(const pqxx::field& field) {
  // Kept apart from an empty array, which comes back as an empty vector.
  if (field.is_null()) return std::nullopt;
  std::vector<std::string> items;
  pqxx::array_parser parser = field.as_array();
  int depth = 0;
  for (auto [kind, text] = parser.get_next(); kind != pqxx::array_parser::done;
       std::tie(kind, text) = parser.get_next()) {
    switch (kind) {
      case pqxx::array_parser::row_start:
        ++depth;
        break;
      case pqxx::array_parser::row_end:
        --depth;
        break;
      case pqxx::array_parser::null_value:
        throw std::runtime_error("cannot read a NULL element of " + std::string(field.name()) +
                                 " as text");
      case pqxx::array_parser::string_value:
        items.push_back(text);
        break;
      default:
        break;
    }
    // {a,b} goes to depth 1 and back to 0; {{a}} reaches 2 at its second row_start and throws.
    if (depth > 1) throw std::runtime_error("nested array where a text[] was expected");
  }
  return items;
}

std::string TextArrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    // Quoted every time, so that a comma, a brace, an empty text or the word NULL stays plain text
    // in its element.
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::string IntArrayLiteral(const std::vector<int64_t>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(items[i]);
  }
  return out + "}";
}

}  // namespace db
