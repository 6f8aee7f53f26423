#pragma once
// The gallery's readers pass over a row that does not read as its struct, so that one bad row
// does not hide the rest of a page; the row's failure is logged under logPrefix, or, with none,
// passed over silently.
#include <exception>
#include <pqxx/pqxx>
#include <vector>

#include "backend/logger/logger.h"

namespace portfolio::store {

template <typename Read>
auto ReadRowsSkippingUnreadable(const pqxx::result& rows, Read read,
                                const char* logPrefix = nullptr) {
  std::vector<decltype(read(rows[0]))> items;
  for (const auto& row : rows) {
    try {  // an unreadable row is left out of the reply
      items.push_back(read(row));
    } catch (const std::exception& e) {
      if (logPrefix) logger::Printf("%s: %s", logPrefix, e.what());
    }
  }
  return items;
}

}  // namespace portfolio::store
