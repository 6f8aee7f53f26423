#pragma once
// The image listing: the allowed categories and the three listing shapes, and their runs.
// Each shape takes the filter values ("category:value", all required on an image), the page,
// and its search input, and numbers its placeholders as the listing's callers expect.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "backend/handlers/portfolio/images.h"
#include "backend/handlers/portfolio/store/bound_statement.h"
#include "backend/handlers/portfolio/store/public_reads.h"

namespace portfolio::store {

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

// The categories an image carries, without the empty one (of tags that begin with ":").
// 500 when they can't be read.
std::set<std::string> AllowedCategories(PublicReads& pool, const context::Context& ctx);

// What the listing searches for.
struct ImageSearch {
  std::string tag;                        // a single term
  std::string tags;                       // comma-separated terms; when set, tag is not used
  std::vector<std::string> filterValues;  // "category:value"
  Page page;
};

// The page of images of the search, in its order: the multi-term search for "tags", the
// single-term one for "tag", the plain listing without either. Rows that can't be read are
// logged and left out; 500 when the statement fails.
std::vector<Image> SearchImages(PublicReads& pool, const context::Context& ctx,
                                const ImageSearch& search);

}  // namespace portfolio::store
