// GET /api/portfolio/images/{key} finds the image through the index of the keys in its URLs. Here
// every reply, over real HTTP, is held against the row that the statement it replaced returns, run
// as it was (copied below), on random catalogues: keys that are the beginning, the end or the
// middle of other keys, keys in either URL, followed by a dot or not, several images matching one
// key, rows moved in the table and rows that can't be read. The old statement has no index to use
// (a LIKE with a leading wildcard), so it reads the table in order and returns the first match.
//
// LOOKUP_EQUIVALENCE_SEED=N repeats one run; the seed and the case are in every failure.
#include "backend/handlers/portfolio/store/images.h"
#include "backend/http/json.h"
#include "tests/portfolio_reads/gallery.h"
#include "tests/portfolio_reads/random_tags.h"

namespace gallerytest {
namespace {

constexpr char kOldImageByKey[] =
    "SELECT id, url, thumbnail_url, tag_names, created_at FROM images "
    "WHERE url LIKE $1 OR thumbnail_url LIKE $1 LIMIT 1";

class LookupEquivalenceTest : public GalleryTest {
 protected:
  // The reply the old statement led to: the image's JSON, or the 404 of a missing or unreadable
  // image.
  std::pair<int, std::string> expected(const std::string& key) {
    pqxx::result rows = Scratch().Query({}, kOldImageByKey, "%" + key + ".%");
    if (rows.empty()) return {404, "Image not found\n"};
    try {
      http::JsonWriter json;
      json.Value(portfolio::store::ReadImage(rows[0]));
      return {200, json.str() + "\n"};
    } catch (const std::exception&) {
      return {404, "Image not found\n"};
    }
  }

  std::string digits(TagMaker& make, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += char('0' + make.below(10));
    return out;
  }

  // A key for a URL: new digits, or a piece of a key already made, or one that ends with it.
  std::string key(TagMaker& make) {
    if (keys_.empty() || make.below(4) == 0) return digits(make, 13 + make.below(10));
    const std::string& other = keys_[make.below(int(keys_.size()))];
    if (make.below(3) == 0) return digits(make, 1 + make.below(3)) + other;
    return piece(make, other, 13);
  }

  // A key to look up (15 to 20 digits): new digits, or the start, the end or the middle of a key
  // of the catalogue.
  std::string lookedUp(TagMaker& make) {
    if (keys_.empty() || make.below(5) == 0) return digits(make, 15 + make.below(6));
    const std::string& other = keys_[make.below(int(keys_.size()))];
    if (other.size() < 15) return digits(make, 15 - int(other.size())) + other;
    return piece(make, other.size() > 20 ? other.substr(other.size() - 20) : other, 15);
  }

  // A part of key, at least shortest digits long, from its start, its end or its middle.
  std::string piece(TagMaker& make, const std::string& key, int shortest) {
    int size = int(key.size());
    if (size <= shortest) return key;
    int length = shortest + make.below(size - shortest + 1);
    switch (make.below(3)) {
      case 0:
        return key.substr(0, length);
      case 1:
        return key.substr(size - length);
      default:
        return key.substr(make.below(size - length + 1), length);
    }
  }

  // A URL around a key: the upload's own form, or odd ones an operator might have stored.
  std::string url(TagMaker& make, const std::string& k, bool thumbnail) {
    static const char* const kHosts[] = {"http://127.0.0.1:4569/velmoria/portfolio/",
                                         "https://cdn.example/1234567890123456.x/", ""};
    std::string host = kHosts[make.below(3)];
    switch (make.below(6)) {
      case 0:
        return host + k + (thumbnail ? "_thumb.jpg" : ".jpg");
      case 1:
        return host + k + ".jpg";
      case 2:
        return host + "x" + k + "." + key(make) + ".png";
      case 3:
        return host + k;  // no dot after it
      case 4:
        return host + k + "." + k + "_thumb.";
      default:
        return host + digits(make, make.below(4)) + k + ".webp";
    }
  }

  void makeCatalogue(TagMaker& make) {
    Scratch().Query({}, "TRUNCATE images");
    keys_.clear();
    for (int i = 3 + make.below(25); i > 0; --i) {
      std::string k = key(make);
      keys_.push_back(k);
      std::optional<std::string> tags = make.below(8) == 0 ? "{a,NULL}" : "{a,b:c}";
      if (make.below(6) == 0) tags.reset();
      Scratch().Query({},
                      "INSERT INTO images (url, thumbnail_url, tag_names, created_at) "
                      "VALUES ($1, $2, $3::text[], '2025-03-01T10:00:00Z'::timestamptz "
                      "+ make_interval(mins => $4))",
                      url(make, k, false), url(make, make.below(3) ? k : key(make), true), tags,
                      make.below(5));
    }
    // Rows move in the table, so that its order is not the order of the ids, and some go.
    Scratch().Query({}, "UPDATE images SET created_at = created_at WHERE id % 3 = $1",
                    make.below(3));
    Scratch().Query({}, "DELETE FROM images WHERE id % 7 = $1", make.below(7));
    if (make.below(2) == 0) Scratch().Query({}, "ANALYZE images");
  }

  std::vector<std::string> keys_;  // the keys the catalogue was made with
};

TEST_F(LookupEquivalenceTest, RepliesAreThoseOfTheOldStatement) {
  unsigned seed = SeedOf("LOOKUP_EQUIVALENCE_SEED");
  SCOPED_TRACE("LOOKUP_EQUIVALENCE_SEED=" + std::to_string(seed));
  TagMaker make(seed);
  int cases = 0, found = 0;
  for (int catalogue = 0; catalogue < 30 && !HasFailure(); ++catalogue) {
    makeCatalogue(make);
    for (int i = 0; i < 40 && !HasFailure(); ++i) {
      std::string k = lookedUp(make);
      auto [status, body] = expected(k);
      auto reply = get("/api/portfolio/images/" + k);
      std::string where = "case " + std::to_string(++cases) + ", key " + k;
      EXPECT_EQ(reply.status, status) << where << ": " << reply.body;
      EXPECT_EQ(reply.body, body) << where;
      found += status == 200;
    }
  }
  // Most keys are pieces of others, so a fair share of them find an image.
  EXPECT_GT(found, cases / 10) << "only " << found << " of " << cases << " keys found an image";
}

}  // namespace
}  // namespace gallerytest
