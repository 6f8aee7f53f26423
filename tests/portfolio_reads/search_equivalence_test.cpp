// The listing, the searches and the facets read the tags that triggers keep in image_tags,
// image_tag_counts and image_facets. Here every reply of GET /api/portfolio/images and GET
// /api/portfolio/filters, over real HTTP, is held against the reply that the statements they
// replaced give, run as they were (copied below), on random catalogues and random requests of
// every shape: small ones, and larger ones where one tag is on about a quarter of the images, with
// pages deep into them.
//
// Where the old statements left an order open, their order came from the plan, not from the rows:
// images of the multi-term search equal in match count, relevance and creation time (a hash
// aggregate's table, whose size follows the statistics), rows of the single-term search equal in
// match priority, relevance and creation time (the sort of every matching tag in the order the scan
// met them, which a parallel scan changes from run to run), and values of one facet category with
// equal counts. There the replies must hold the same rows with the same keys in each place, and
// rows tied on every key in the order the gallery now gives them: the multi-term search by image
// id, the single-term search newest id first. Everywhere else they must be the same to the byte.
//
// SEARCH_EQUIVALENCE_SEED=N repeats one run; the seed and the case are in every failure.
#include <algorithm>
#include <map>
#include <set>

#include "backend/handlers/portfolio/search_params.h"
#include "backend/handlers/portfolio/store/facets.h"
#include "backend/handlers/portfolio/store/images.h"
#include "backend/handlers/portfolio/store/listing.h"
#include "backend/logger/logger.h"
#include "tests/portfolio_reads/gallery.h"
#include "tests/portfolio_reads/random_tags.h"

namespace gallerytest {
namespace {

using portfolio::store::BoundStatement;
using portfolio::store::Page;

// The statements as the gallery ran them before image_tags and image_facets, word for word.
namespace before {

constexpr char kAllowedCategoriesSQL[] =
    "SELECT DISTINCT SPLIT_PART(t, ':', 1) as category FROM images, unnest(tag_names) as t "
    "WHERE t LIKE '%:%'";

constexpr char kImageColumns[] = "SELECT id, url, thumbnail_url, tag_names, created_at";
constexpr char kFilterCondition[] = " AND $%d = ANY(tag_names)";
constexpr char kTermMatch[] = "t ILIKE $%d";
constexpr char kTermRelevance[] = "MAX(similarity(t, $%d))";
constexpr char kLimitOffset[] = " LIMIT $%d OFFSET $%d";

constexpr char kMultiTermFrom[] = " as relevance FROM images, unnest(tag_names) as t WHERE (";
constexpr char kMultiTermOrder[] =
    " GROUP BY id, url, thumbnail_url, tag_names, created_at"
    " ORDER BY match_count DESC, relevance DESC, created_at DESC";

constexpr char kSingleTermFrom[] =
    ", CASE WHEN t = $1 THEN 2 ELSE 1 END as match_priority, similarity(t, $1) as relevance"
    " FROM images, unnest(tag_names) as t WHERE t ILIKE '%' || $1 || '%'";
constexpr char kSingleTermOrder[] =
    " ORDER BY match_priority DESC, relevance DESC, created_at DESC";

constexpr char kPlainFrom[] = ", 0 as match_count, 0.0 as relevance FROM images WHERE 1=1";
constexpr char kPlainOrder[] = " ORDER BY created_at DESC";

std::string filterConditions(size_t count, int first) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += logger::Sprintf(kFilterCondition, first + int(i));
  return out;
}

std::string limitOffset(int first) { return logger::Sprintf(kLimitOffset, first, first + 1); }

void bindPage(BoundStatement& statement, Page page) {
  statement.values.push_back(std::to_string(page.limit));
  statement.values.push_back(std::to_string(page.offset));
}

BoundStatement MultiTermSearch(const std::vector<std::string>& filterValues,
                               const std::vector<std::string>& terms, Page page) {
  int k = int(filterValues.size()), n = int(terms.size());
  std::string matches, relevance;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) matches += " OR ", relevance += " + ";
    matches += logger::Sprintf(kTermMatch, k + i);
    relevance += logger::Sprintf(kTermRelevance, k + i);
  }
  BoundStatement statement;
  statement.sql = std::string(kImageColumns) + ", COUNT(t) as match_count, " + relevance +
                  kMultiTermFrom + matches + ")" + filterConditions(k, 1) + kMultiTermOrder +
                  limitOffset(k + n + 1);
  statement.values = filterValues;
  statement.values.insert(statement.values.end(), terms.begin(), terms.end());
  bindPage(statement, page);
  return statement;
}

BoundStatement SingleTermSearch(const std::vector<std::string>& filterValues,
                                const std::string& term, Page page) {
  int k = int(filterValues.size());
  BoundStatement statement;
  statement.sql = std::string(kImageColumns) + kSingleTermFrom + filterConditions(k, 2) +
                  kSingleTermOrder + limitOffset(k + 2);
  statement.values.push_back(term);
  statement.values.insert(statement.values.end(), filterValues.begin(), filterValues.end());
  bindPage(statement, page);
  return statement;
}

BoundStatement PlainListing(const std::vector<std::string>& filterValues, Page page) {
  int k = int(filterValues.size());
  BoundStatement statement;
  statement.sql = std::string(kImageColumns) + kPlainFrom + filterConditions(k, 1) + kPlainOrder +
                  limitOffset(k + 1);
  statement.values = filterValues;
  bindPage(statement, page);
  return statement;
}

constexpr char kAllImageIds[] = "SELECT DISTINCT id FROM images WHERE 1=1";
constexpr char kTagCondition[] =
    " AND EXISTS (SELECT 1 FROM unnest(tag_names) AS t WHERE t ILIKE $%d)";
constexpr char kTermsConditionStart[] = " AND EXISTS (SELECT 1 FROM unnest(tag_names) AS t WHERE ";

constexpr char kFacetStart[] =
    "SELECT SPLIT_PART(t, ':', 1) as category, SPLIT_PART(t, ':', 2) as value, COUNT(*) as count"
    " FROM (";
constexpr char kFacetJoin[] =
    ") as img_ids JOIN images ON images.id = img_ids.id"
    " JOIN unnest(images.tag_names) as t ON true WHERE t LIKE '%:%'";
constexpr char kFacetFilterCondition[] = "AND $%d = ANY(tag_names)";
constexpr char kFacetOrder[] = " GROUP BY category, value ORDER BY category, count DESC";

std::string containing(const std::string& text) { return "%" + text + "%"; }

BoundStatement BaseIdQuery(const std::string& tag, const std::string& tags) {
  BoundStatement query{kAllImageIds, {}};
  if (!tag.empty()) {
    query.values.push_back(containing(tag));
    query.sql += logger::Sprintf(kTagCondition, int(query.values.size()));
  }
  if (!tags.empty()) {
    std::string matches;
    for (const std::string& term : portfolio::SplitTerms(tags)) {
      query.values.push_back(containing(term));
      if (!matches.empty()) matches += " OR ";
      matches += logger::Sprintf(kTermMatch, int(query.values.size()));
    }
    query.sql += kTermsConditionStart + matches + ")";
  }
  return query;
}

BoundStatement FacetCounts(const BoundStatement& baseIds,
                           const std::map<std::string, std::string>& filters) {
  BoundStatement statement{kFacetStart + baseIds.sql + kFacetJoin, baseIds.values};
  for (const auto& [category, value] : filters) {
    statement.values.push_back(category + ":" + value);
    statement.sql += " ";
    statement.sql += logger::Sprintf(kFacetFilterCondition, int(statement.values.size()));
  }
  statement.sql += kFacetOrder;
  return statement;
}

}  // namespace before

// One request, sent to both routes: the listing reads tag, tags, the filters and the page, the
// facets tag, tags and the filters.
struct Request {
  std::optional<std::string> tag, tags, limit, offset;
  Page page;                                                // what limit and offset come to
  std::vector<std::pair<std::string, std::string>> params;  // filter parameters as sent

  std::string query() const {
    std::string out;
    auto add = [&](const std::string& name, const std::optional<std::string>& value) {
      if (value) out += (out.empty() ? "?" : "&") + encode(name) + "=" + encode(*value);
    };
    add("tag", tag);
    add("tags", tags);
    add("limit", limit);
    add("offset", offset);
    for (const auto& [name, value] : params) add(name, value);
    return out;
  }
};

// The reference's answer: the body, or nullopt when a statement failed (the routes then answer
// 500). Each listed image's sort keys go with it, for the comparison where ties are open.
struct Expected {
  std::optional<std::string> body;
  std::vector<std::string> keys;  // of every row, those the listing skips included
};

std::string jsonLine(http::JsonWriter& json) { return json.str() + "\n"; }

std::string listBody(const std::vector<portfolio::Image>& images) {
  http::JsonWriter json;
  json.Value(images);
  return jsonLine(json);
}

// A row's place in the order: the rank columns after the image, then created_at.
std::string sortKey(const pqxx::row& row) {
  return row[5].c_str() + std::string("|") + row[6].c_str() + "|" + row[4].c_str();
}

// Values of equal count in one order, for replies whose order among them is open.
void orderTiedValues(std::vector<portfolio::FilterCategory>& categories) {
  for (auto& category : categories) {
    std::stable_sort(category.values.begin(), category.values.end(),
                     [](const portfolio::FilterValue& a, const portfolio::FilterValue& b) {
                       return a.count != b.count ? a.count > b.count : a.value < b.value;
                     });
  }
}

std::string facetsBody(std::vector<portfolio::FilterCategory> categories) {
  std::optional<std::vector<portfolio::FilterCategory>> reply;
  if (!categories.empty()) reply = std::move(categories);
  http::JsonWriter json;
  json.Value(reply);
  return jsonLine(json);
}

// The facets reply as JSON records, for reordering tied values.
std::vector<portfolio::FilterCategory> parseFacets(const std::string& body) {
  std::vector<portfolio::FilterCategory> out;
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_array()) return out;
  for (const auto& c : json) {
    portfolio::FilterCategory category{c["category"].get<std::string>(), {}};
    for (const auto& v : c["values"]) {
      category.values.push_back({v["value"].get<std::string>(), v["count"].get<int64_t>()});
    }
    out.push_back(std::move(category));
  }
  return out;
}

class SearchEquivalenceTest : public GalleryTest {
 protected:
  pqxx::result run(const BoundStatement& statement) { return statement.Run(Scratch(), {}); }

  // --- The reference: the gallery's rules over the old statements ---

  std::set<std::string> allowedCategories() {
    std::set<std::string> out;
    for (const auto& row : Scratch().Query({}, before::kAllowedCategoriesSQL)) {
      if (!row[0].is_null() && !row[0].as<std::string>().empty()) out.insert(row[0].c_str());
    }
    return out;
  }

  // The image of a row; nullopt for one the listing skips (a NULL element in its tags).
  static std::optional<portfolio::Image> decoded(const pqxx::row& row) {
    try {
      return portfolio::store::ReadImage(row);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  BoundStatement listing(const Request& r, Page page) {
    std::set<std::string> allowed = allowedCategories();
    std::vector<std::string> filterValues;
    for (const auto& [name, value] : r.params) {
      auto category = portfolio::ListingFilterCategory(name);
      if (value.empty() || !category || !allowed.count(*category)) continue;
      filterValues.push_back(*category + ":" + value);
    }
    std::string tag = r.tag.value_or(""), tags = r.tags.value_or("");
    if (!tags.empty())
      return before::MultiTermSearch(filterValues, portfolio::SplitTerms(tags), page);
    if (!tag.empty()) return before::SingleTermSearch(filterValues, tag, page);
    return before::PlainListing(filterValues, page);
  }

  Expected expectedListing(const Request& r) {
    Expected out;
    try {
      std::vector<portfolio::Image> images;
      for (const auto& row : run(listing(r, r.page))) {
        out.keys.push_back(sortKey(row));
        auto image = decoded(row);
        if (image) images.push_back(*image);
      }
      out.body = listBody(images);
    } catch (const std::exception&) {
      out.body.reset();
    }
    return out;
  }

  // A search's whole result, every row by image id and sort key: how many rows the listing shows
  // under them and the image, and per sort key the rows it skips (a NULL element in the tags).
  struct Whole {
    std::map<std::pair<std::string, std::string>, std::pair<int, portfolio::Image>> shown;
    std::map<std::string, int> skipped;
  };
  Whole wholeSearch(const Request& r) {
    Whole out;
    for (const auto& row : run(listing(r, {1000000, 0}))) {
      auto image = decoded(row);
      if (!image) {
        ++out.skipped[sortKey(row)];
        continue;
      }
      auto& shown = out.shown[{row[0].c_str(), sortKey(row)}];
      ++shown.first;
      shown.second = *image;
    }
    return out;
  }

  Expected expectedFacets(const Request& r) {
    std::map<std::string, std::string> active;
    for (const auto& [name, value] : r.params) {
      auto category = portfolio::FacetFilterCategory(name);
      if (category && !value.empty()) active.emplace(*category, value);
    }
    BoundStatement base = before::BaseIdQuery(r.tag.value_or(""), r.tags.value_or(""));
    std::vector<portfolio::FilterCategory> categories;
    try {
      if (active.empty()) {
        std::set<std::string> seen;
        for (const auto& row : run(before::FacetCounts(base, {}))) {
          std::string category = row[0].c_str();
          if (category.empty()) continue;
          bool startsNew = categories.empty() || categories.back().category != category;
          if (startsNew && !seen.insert(category).second) continue;
          if (startsNew) categories.push_back({category, {}});
          categories.back().values.push_back({row[1].c_str(), row[2].as<int64_t>()});
        }
        orderTiedValues(categories);
        return {facetsBody(categories), {}};
      }
      std::map<std::string, std::map<std::string, int64_t>> counts;
      for (const auto& row : run(before::FacetCounts(base, active))) {
        if (!active.count(row[0].c_str()))
          counts[row[0].c_str()][row[1].c_str()] = row[2].as<int64_t>();
      }
      for (const auto& row : run(before::FacetCounts(base, {}))) {
        if (active.count(row[0].c_str()))
          counts[row[0].c_str()][row[1].c_str()] = row[2].as<int64_t>();
      }
      auto total = [](const portfolio::FilterCategory& c) {
        int64_t sum = 0;
        for (const auto& v : c.values) sum += v.count;
        return sum;
      };
      for (const auto& [category, values] : counts) {
        portfolio::FilterCategory entry{category, {}};
        for (const auto& [value, count] : values) entry.values.push_back({value, count});
        std::stable_sort(entry.values.begin(), entry.values.end(),
                         [](const auto& a, const auto& b) { return a.count > b.count; });
        categories.push_back(std::move(entry));
      }
      std::stable_sort(categories.begin(), categories.end(),
                       [&](const auto& a, const auto& b) { return total(a) > total(b); });
      return {facetsBody(categories), {}};
    } catch (const std::exception&) {
      return {};
    }
  }

  // --- The comparisons ---

  // The reply and the log lines since logged lines were first.
  void expectFailureReply(const testsupport::Reply& reply, size_t first, const std::string& logged,
                          const std::string& where) {
    EXPECT_EQ(reply.status, 500) << where << ": the old statements failed";
    EXPECT_EQ(reply.body, "Internal server error\n") << where;
    auto lines = log_->Lines();
    EXPECT_TRUE(
        std::any_of(lines.begin() + std::min(first, lines.size()), lines.end(),
                    [&](const std::string& l) { return l.find(logged) != std::string::npos; }))
        << where << ": no log line \"" << logged << "\"";
  }

  void compareListing(const Request& r, const std::string& where) {
    size_t logged = log_->Lines().size();
    auto reply = get("/api/portfolio/images" + r.query());
    Expected expected = expectedListing(r);
    if (!expected.body) return expectFailureReply(reply, logged, "Failed to list images: ", where);
    ASSERT_EQ(reply.status, 200) << where << ": " << reply.body;
    bool multi = !r.tags.value_or("").empty(), single = !multi && !r.tag.value_or("").empty();
    if (!multi && !single) {
      EXPECT_EQ(reply.body, *expected.body) << where;
      return;
    }
    // Tied rows may stand in another order, and a page may cut a run of them elsewhere. So the
    // reply must follow the reference's sort keys, place by place, each row of the whole result at
    // most once, leaving out only places whose key some skipped row has; and rows of one key must
    // come in the gallery's order of ties, by image id.
    Whole whole = wholeSearch(r);
    auto json = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(json.is_array()) << where << ": " << reply.body;
    std::vector<portfolio::Image> images;
    std::string lastKey;
    long long lastId = 0;
    size_t next = 0;
    for (const std::string& key : expected.keys) {
      std::string id = next < json.size() ? json[next]["id"].get<std::string>() : "";
      auto found = whole.shown.find({id, key});
      if (found != whole.shown.end() && found->second.first > 0) {
        --found->second.first;
        images.push_back(found->second.second);
        long long number = std::stoll(id);
        if (key == lastKey) {
          EXPECT_TRUE(single ? number <= lastId : number > lastId)
              << where << ": image " << id << " after image " << lastId << " of the same key "
              << key << "; reply " << reply.body;
        }
        lastKey = key, lastId = number;
        ++next;
      } else {
        EXPECT_GT(whole.skipped[key]--, 0) << where << ": place " << next << " is not the "
                                           << "reference's " << key << "; reply " << reply.body;
      }
    }
    EXPECT_EQ(next, json.size()) << where << ": more images than the reference; " << reply.body;
    EXPECT_EQ(reply.body, listBody(images)) << where;
  }

  void compareFacets(const Request& r, const std::string& where) {
    size_t logged = log_->Lines().size();
    auto reply = get("/api/portfolio/filters" + r.query());
    Expected expected = expectedFacets(r);
    if (!expected.body) return expectFailureReply(reply, logged, "Failed to list ", where);
    ASSERT_EQ(reply.status, 200) << where << ": " << reply.body;
    std::string body = reply.body;
    bool filtered = std::any_of(r.params.begin(), r.params.end(), [](const auto& p) {
      return portfolio::FacetFilterCategory(p.first) && !p.second.empty();
    });
    if (!filtered) {
      auto categories = parseFacets(body);
      orderTiedValues(categories);
      body = facetsBody(categories);
    }
    EXPECT_EQ(body, *expected.body) << where << "; as replied: " << reply.body;
  }

  // --- Random catalogues and requests ---

  // Images with random tags, often at the same instant; some rows then move in the table, so
  // that its order is not the order of the ids, and some go. One catalogue in three is larger and
  // has one tag on about a quarter of its images, written by one statement as an import would.
  void makeCatalogue(TagMaker& make) {
    Scratch().Query({}, "TRUNCATE images");
    tags_.clear();
    bool large = make.below(3) == 0;
    int images = large ? kLargeCatalogue / 2 + make.below(kLargeCatalogue / 2) : 3 + make.below(40);
    Element common;
    while (large && !common) common = make.tag();
    std::string insert = "INSERT INTO images (url, thumbnail_url, tag_names, created_at) VALUES ";
    std::vector<std::optional<std::string>> values;
    for (int i = 0; i < images; ++i) {
      TagArray tags = make.tags();
      if (common && make.below(4) == 0) {
        if (!tags) tags.emplace();
        tags->insert(tags->begin() + make.below(int(tags->size()) + 1), common);
      }
      if (tags) {
        for (const Element& e : *tags) {
          if (e) tags_.push_back(*e);
        }
      }
      int minute = make.below(3) == 0 ? i : make.below(4);
      int first = int(values.size()) + 1;
      insert += logger::Sprintf(
          "%s($%d, $%d || '_thumb', $%d::text[], "
          "'2025-03-01T10:00:00Z'::timestamptz + make_interval(mins => $%d::int))",
          values.empty() ? "" : ", ", first, first, first + 1, first + 2);
      values.push_back("http://127.0.0.1:4569/velmoria/portfolio/" + std::to_string(i));
      values.push_back(arrayLiteral(tags));
      values.push_back(std::to_string(minute));
      if (!large) {  // one statement per image
        Scratch().Query({}, db::PerValuePlan{insert}, pqxx::prepare::make_dynamic_params(values));
        insert.resize(insert.find(" VALUES ") + 8);
        values.clear();
      }
    }
    if (large) {
      Scratch().Query({}, db::PerValuePlan{insert}, pqxx::prepare::make_dynamic_params(values));
    }
    Scratch().Query({}, "UPDATE images SET url = url || '.jpg' WHERE id % 4 = $1", make.below(4));
    Scratch().Query({}, "DELETE FROM images WHERE id % 9 = $1", make.below(9));
    if (make.below(2) == 0) {
      Scratch().Query({}, "ANALYZE images, image_tags, image_tag_counts, image_facets");
    }
  }

  // A search text: a tag of the catalogue, in another letter case or a piece of it, or a short
  // random text with wildcards, escapes, blanks and colons.
  std::string term(TagMaker& make) {
    static const char* const kPieces[] = {"a",  "A", "b",      ":", "%",  "_",
                                          "\\", " ", "\u00e9", "r", "ed", "co"};
    std::string tag = tags_.empty() ? "" : tags_[make.below(int(tags_.size()))];
    switch (make.below(8)) {
      case 0:
      case 1:
        return tag;
      case 2:
        for (char& c : tag) c = char(make.below(2) ? std::toupper(c) : std::tolower(c));
        return tag;
      case 3:
      case 4: {
        size_t from = make.below(int(tag.size()) + 1);
        return tag.substr(from, make.below(int(tag.size() - from) + 1));
      }
      default: {
        std::string text;
        for (int n = 1 + make.below(3); n > 0; --n) text += kPieces[make.below(12)];
        return text;
      }
    }
  }

  Request request(TagMaker& make) {
    static const std::pair<const char*, int64_t> kLimits[] = {
        {"1", 1}, {"2", 2}, {"3", 3}, {"5", 5}, {"100", 100}, {"0", 20}, {"101", 20}, {"abc", 20}};
    static const std::pair<const char*, int64_t> kOffsets[] = {
        {"0", 0},   {"1", 1},   {"2", 2},
        {"3", 3},   {"7", 7},   {"-5", 0},
        {"25", 25}, {"60", 60}, {"9223372036854775807", 9223372036854775807}};
    Request r;
    switch (make.below(4)) {
      case 0:
        break;
      case 1:
        r.tag = term(make);
        break;
      case 2: {
        std::string tags = term(make);
        for (int n = make.below(3); n > 0; --n) tags += (make.below(2) ? ", " : ",") + term(make);
        r.tags = tags;
        if (make.below(4) == 0) r.tag = term(make);
        break;
      }
      default:
        r.tag = term(make);
        r.tags = term(make);
        break;
    }
    if (make.below(2)) {
      auto [text, limit] = kLimits[make.below(int(std::size(kLimits)))];
      r.limit = text, r.page.limit = limit;
    }
    if (make.below(2)) {
      auto [text, offset] = kOffsets[make.below(int(std::size(kOffsets)))];
      r.offset = text, r.page.offset = offset;
    }
    // Filters on categorised tags of the catalogue, on made-up ones and under odd names, each
    // category once so that no two parameters compete for it.
    std::set<std::string> categories;
    for (int n = make.below(3); n > 0; --n) {
      std::string tag = tags_.empty() ? "x:y" : tags_[make.below(int(tags_.size()))];
      size_t colon = tag.find(':');
      std::string category = colon == std::string::npos ? tag : tag.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : tag.substr(colon + 1);
      if (make.below(4) == 0) value = term(make);
      if (category.empty() || !categories.insert(category).second) continue;
      std::string name = make.below(6) == 0 ? "filter[" + category : "filter[" + category + "]";
      r.params.emplace_back(name, value);
    }
    return r;
  }

  // Images in the larger catalogues: from half of it to all of it.
  static constexpr int kLargeCatalogue = 160;

  std::vector<std::string> tags_;  // the catalogue's tag texts, with repeats
};

TEST_F(SearchEquivalenceTest, RepliesAreThoseOfTheOldStatements) {
  unsigned seed = SeedOf("SEARCH_EQUIVALENCE_SEED");
  SCOPED_TRACE("SEARCH_EQUIVALENCE_SEED=" + std::to_string(seed));
  TagMaker make(seed);
  int cases = 0;
  for (int catalogue = 0; catalogue < 15 && !HasFailure(); ++catalogue) {
    makeCatalogue(make);
    for (int i = 0; i < 40 && !HasFailure(); ++i) {
      Request r = request(make);
      std::string where = "case " + std::to_string(++cases) + ", " + r.query();
      compareListing(r, "GET /api/portfolio/images " + where);
      compareFacets(r, "GET /api/portfolio/filters " + where);
    }
  }
}

}  // namespace
}  // namespace gallerytest
