#include <charconv>
#include <set>

#include "backend/db/pool.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/listing_sql.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/logger/logger.h"

namespace portfolio {
namespace {

constexpr int64_t kMaxLimit = 100;

// A whole decimal number with an optional sign; nullopt for anything else or on overflow.
std::optional<int64_t> parseDecimal(std::string_view text) {
  // from_chars takes a "-" but not a "+".
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Page readPage(const http::Request& r) {
  Page page;
  auto limit = parseDecimal(r.Query("limit"));
  if (limit && *limit >= 1 && *limit <= kMaxLimit) page.limit = *limit;
  auto offset = parseDecimal(r.Query("offset"));
  if (offset && *offset >= 0) page.offset = *offset;
  return page;
}

std::set<std::string> getAllowedCategories(PublicReads& pool, const context::Context& ctx) {
  std::set<std::string> categories;
  for (const auto& row : pool.Query(ctx, kAllowedCategoriesSQL)) {
    if (row[0].is_null() || row[0].as<std::string>().empty()) continue;  // "" is ":value"
    categories.insert(row[0].as<std::string>());
  }
  return categories;
}

}  // namespace

void ListImages::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string tag = r.Query("tag");
  std::string tags = r.Query("tags");
  if (tag.size() > kMaxInputLength || tags.size() > kMaxInputLength) FailInputTooLong();
  Page page = readPage(r);

  std::set<std::string> allowedCategories = http::OrFailInternal(
      "Failed to get allowed categories", [&] { return getAllowedCategories(*DB, r.Ctx()); });

  // A filter for a category no image has is ignored rather than emptying the gallery.
  std::vector<std::string> filterValues;
  for (const auto& [name, value] : r.QueryParams()) {
    auto category = ListingFilterCategory(name);
    if (value.empty() || !category || !allowedCategories.count(*category)) continue;
    std::string filterValue = *category + ":" + value;
    if (filterValue.size() > kMaxInputLength) FailInputTooLong();
    filterValues.push_back(std::move(filterValue));
  }

  BoundStatement statement = !tags.empty()  ? MultiTermSearch(filterValues, SplitTerms(tags), page)
                             : !tag.empty() ? SingleTermSearch(filterValues, tag, page)
                                            : PlainListing(filterValues, page);
  pqxx::result rows =
      http::OrFailInternal("Failed to list images", [&] { return statement.Run(*DB, r.Ctx()); });

  std::vector<Image> images;
  for (const auto& row : rows) {
    try {
      images.push_back(ImageFromRow(row));
    } catch (const std::exception& e) {
      logger::Printf("Failed to scan image: %s", e.what());
    }
  }
  http::WriteJSONValue(w, images);
}

}  // namespace portfolio
