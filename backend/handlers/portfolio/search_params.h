#pragma once
// How the listing and the facets read the gallery's search parameters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/response.h"

namespace portfolio {

// Longest "tag", "tags", filter value, tag prefix or image key accepted, in bytes.
inline constexpr size_t kMaxInputLength = 256;

// Most filter parameters and most comma-separated search terms that the facets take: far more
// than a gallery's categories or a person's search, far fewer than make one request hold a
// connection for long.
inline constexpr size_t kMaxFilters = 16;
inline constexpr size_t kMaxSearchTerms = 32;

// Ends the request with the 400 reply for an input over kMaxInputLength.
[[noreturn]] void FailInputTooLong();

// End the request with the 400 reply for more than kMaxFilters filters or kMaxSearchTerms terms.
[[noreturn]] void FailTooManyFilters();
[[noreturn]] void FailTooManySearchTerms();

// The number of search terms in a "tags" text: its commas plus one.
size_t CountTerms(std::string_view tags);

// The comma-separated pieces of a "tags" text, each with white space (Unicode's) trimmed
// from both ends; empty pieces are kept.
std::vector<std::string> SplitTerms(std::string_view tags);

// The listing's rule: the category of a parameter named "filter[" category "]" with at least
// one character between the brackets and none of them a line break; nullopt for any other name.
std::optional<std::string> ListingFilterCategory(std::string_view name);

// The facets' rule, looser on purpose: any name of at least 7 bytes starting with "filter[",
// with every "[" and "]" stripped from its end and then "filter[" from its start, so that
// "filter[color" names the category "color" too. nullopt for other names.
std::optional<std::string> FacetFilterCategory(std::string_view name);

}  // namespace portfolio
