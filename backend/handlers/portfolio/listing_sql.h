#pragma once
// The statements of the image listing: the allowed categories and the three listing shapes.
// Each shape takes the filter values ("category:value", all required on an image), the page,
// and its search input, and numbers its placeholders as the listing's callers expect.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/handlers/portfolio/bound_statement.h"

namespace portfolio {

// The categories (text before the first colon) of every categorised tag on any image, once each,
// in no particular order: the rows the triggers on images keep counted (init-script.sql,
// "Gallery categories"), rather than a scan of every tag of every image.
inline constexpr char kAllowedCategoriesSQL[] = "SELECT category FROM image_categories";

struct Page {
  int64_t limit = 20;
  int64_t offset = 0;
};

// Images with a tag equal to one of the terms (ILIKE, so without regard to case), ranked by
// how many of their tags match, then summed trigram similarity, then newest, then by id.
// $1..$k filters, $(k+1)..$(k+n) terms, then limit and offset.
BoundStatement MultiTermSearch(const std::vector<std::string>& filterValues,
                               const std::vector<std::string>& terms, Page page);

// One row per tag that contains the term (ILIKE); a tag equal to it ranks first, then
// similarity, then newest, then the image of the highest id and the tag's place in the array.
// $1 term, $2..$(k+1) filters, then limit and offset.
BoundStatement SingleTermSearch(const std::vector<std::string>& filterValues,
                                const std::string& term, Page page);

// Every image, newest first. $1..$k filters, then limit and offset.
BoundStatement PlainListing(const std::vector<std::string>& filterValues, Page page);

}  // namespace portfolio
