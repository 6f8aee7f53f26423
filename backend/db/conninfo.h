#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace db {

// A libpq key=value connection string; fields with empty values are left out
// so that libpq's own defaults apply to them.
std::string Conninfo(std::initializer_list<std::pair<const char*, std::string>> fields);

// One value in libpq's key=value form, quoted so that no character can change
// the string.
std::string QuoteConninfoValue(const std::string& value);

}  // namespace db
