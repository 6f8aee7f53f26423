#pragma once
// How the listing and the facets read the gallery's search parameters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/response.h"

namespace portfolio {

// Longest "tag", "tags", filter value or image key accepted, in bytes.
inline constexpr size_t kMaxInputLength = 256;

// Ends the request with the 400 reply for an input over kMaxInputLength.
[[noreturn]] void FailInputTooLong();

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
