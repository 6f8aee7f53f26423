#include <algorithm>
#include <map>
#include <set>

#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/facets.h"

namespace portfolio {
namespace {

// category -> value -> number of images
using Counts = std::map<std::string, std::map<std::string, int64_t>>;

using store::FacetRow;

// The filter parameters, refused with 400 beyond kMaxFilters of them or for a filter value
// ("category:value") over kMaxInputLength, as the listing refuses one.
std::map<std::string, std::string> readActiveFilters(const http::Request& r) {
  std::map<std::string, std::string> filters;
  size_t taken = 0;
  for (const auto& [name, value] : r.QueryParams()) {
    auto category = FacetFilterCategory(name);
    if (!category || value.empty()) continue;
    if (++taken > kMaxFilters) FailTooManyFilters();
    if (category->size() + 1 + value.size() > kMaxInputLength) FailInputTooLong();
    filters.emplace(std::move(*category), value);
  }
  return filters;
}

// Rows come ordered by category, then count; consecutive rows of one category make one entry.
// Tags that begin with ":" have no category and are left out.
std::vector<FilterCategory> groupByCategory(const std::vector<FacetRow>& rows) {
  std::vector<FilterCategory> categories;
  std::set<std::string> seen;
  for (const FacetRow& row : rows) {
    if (row.category.empty()) continue;
    bool startsNew = categories.empty() || categories.back().category != row.category;
    if (startsNew && !seen.insert(row.category).second) continue;
    if (startsNew) categories.push_back({row.category, {}});
    categories.back().values.push_back({row.value, row.count});
  }
  return categories;
}

int64_t total(const FilterCategory& category) {
  int64_t sum = 0;
  for (const FilterValue& value : category.values) sum += value.count;
  return sum;
}

// Values by count, categories by their total, highest first.
std::vector<FilterCategory> rankCounts(const Counts& counts) {
  std::vector<FilterCategory> categories;
  for (const auto& [category, values] : counts) {
    FilterCategory entry{category, {}};
    for (const auto& [value, count] : values) entry.values.push_back({value, count});
    std::stable_sort(entry.values.begin(), entry.values.end(),
                     [](const FilterValue& a, const FilterValue& b) { return a.count > b.count; });
    categories.push_back(std::move(entry));
  }
  std::stable_sort(
      categories.begin(), categories.end(),
      [](const FilterCategory& a, const FilterCategory& b) { return total(a) > total(b); });
  return categories;
}

void replyCategories(http::ResponseWriter& w, std::vector<FilterCategory> categories) {
  std::optional<std::vector<FilterCategory>> reply;  // null when there is no category
  if (!categories.empty()) reply = std::move(categories);
  http::WriteJSONValue(w, reply);
}

}  // namespace

void FilterValue::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Member("value", value).Member("count", count).EndObject();
}

void FilterCategory::WriteJson(http::JsonWriter& json) const {
  json.BeginObject().Member("category", category).Member("values", values).EndObject();
}

void ListFilters::operator()(http::ResponseWriter& w, http::Request& r) const {
  std::string tag = r.Query("tag");
  std::string tags = r.Query("tags");
  if (tag.size() > kMaxInputLength || tags.size() > kMaxInputLength) FailInputTooLong();
  if (!tags.empty() && CountTerms(tags) > kMaxSearchTerms) FailTooManySearchTerms();
  std::map<std::string, std::string> activeFilters = readActiveFilters(r);

  if (activeFilters.empty()) {
    return replyCategories(w, groupByCategory(store::CountFacets(*DB, r.Ctx(), tag, tags, {})));
  }

  // A filtered category is counted without any filter, so that its other values stay
  // visible; every other category is counted under all active filters.
  auto filteredRows = store::CountFacets(*DB, r.Ctx(), tag, tags, activeFilters);
  auto unfilteredRows = store::CountUnfilteredFacets(*DB, r.Ctx(), tag, tags);
  Counts counts;
  for (const FacetRow& row : filteredRows) {
    if (!activeFilters.count(row.category)) counts[row.category][row.value] = row.count;
  }
  for (const FacetRow& row : unfilteredRows) {
    if (activeFilters.count(row.category)) counts[row.category][row.value] = row.count;
  }
  replyCategories(w, rankCounts(counts));
}

}  // namespace portfolio
