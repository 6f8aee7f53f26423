#include <charconv>
#include <set>

#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/listing.h"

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

store::Page readPage(const http::Request& r) {
  store::Page page;
  auto limit = parseDecimal(r.Query("limit"));
  if (limit && *limit >= 1 && *limit <= kMaxLimit) page.limit = *limit;
  auto offset = parseDecimal(r.Query("offset"));
  if (offset && *offset >= 0) page.offset = *offset;
  return page;
}

}  // namespace

void ListImages::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string tag = r.Query("tag");
  std::string tags = r.Query("tags");
  if (tag.size() > kMaxInputLength || tags.size() > kMaxInputLength) FailInputTooLong();
  store::Page page = readPage(r);

  std::set<std::string> allowedCategories = store::AllowedCategories(*DB, r.Ctx());

  // A filter for a category no image has is ignored rather than emptying the gallery.
  std::vector<std::string> filterValues;
  for (const auto& [name, value] : r.QueryParams()) {
    auto category = ListingFilterCategory(name);
    if (value.empty() || !category || !allowedCategories.count(*category)) continue;
    std::string filterValue = *category + ":" + value;
    if (filterValue.size() > kMaxInputLength) FailInputTooLong();
    filterValues.push_back(std::move(filterValue));
  }

  http::WriteJSONValue(w, store::SearchImages(*DB, r.Ctx(), {tag, tags, filterValues, page}));
}

}  // namespace portfolio
