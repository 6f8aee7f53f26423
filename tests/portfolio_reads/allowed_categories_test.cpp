// The listing's allowed categories come from image_categories, which triggers on images keep
// counted, and the searches and facets from image_tags, image_tag_counts and image_facets, kept the
// same way. Here they are held against scans of every tag, after random changes of every kind
// (statements of one row and of many), concurrent writers, TRUNCATE, and the upgrade of a database
// made without them or with the row triggers that counted before.
//
// ALLOWED_CATEGORIES_SEED=N repeats one run of the random cases; the seed is in every failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/db/scratch/scratch.h"
#include "backend/handlers/portfolio/store/listing.h"
#include "tests/portfolio_reads/random_tags.h"
#include "tests/support/database.h"

namespace {

using gallerytest::arrayLiteral;
using gallerytest::Element;
using gallerytest::TagArray;
using gallerytest::TagMaker;

// The statement the listing ran before the categories were counted: what they must equal.
constexpr char kReferenceSQL[] =
    "SELECT DISTINCT SPLIT_PART(t, ':', 1) as category "
    "FROM images, unnest(tag_names) as t WHERE t LIKE '%:%'";

// The counts as a scan finds them, with repeats, to hold the stored counts against.
constexpr char kRecountSQL[] =
    "SELECT SPLIT_PART(t, ':', 1), count(*) FROM images, unnest(tag_names) as t "
    "WHERE t LIKE '%:%' GROUP BY 1";

// The searches' tags and the whole gallery's facet counts, kept by the other triggers, as a scan
// finds them.
constexpr char kTagRowsSQL[] =
    "SELECT image_id, position, created_at::text || ' ' || tag FROM image_tags";
constexpr char kTagRescanSQL[] =
    "SELECT id, e.position, created_at::text || ' ' || e.tag "
    "FROM images, unnest(tag_names) WITH ORDINALITY AS e (tag, position) "
    "WHERE e.tag IS NOT NULL";
constexpr char kTagCountRowsSQL[] =
    "SELECT tag, tags, key = image_tag_key(tag) FROM image_tag_counts";
constexpr char kTagRecountSQL[] =
    "SELECT t, count(*), true FROM images, unnest(tag_names) AS t WHERE t IS NOT NULL GROUP BY t";
constexpr char kFacetRowsSQL[] =
    "SELECT category, value, tags FROM image_facets WHERE key = image_facet_key(category, value)";
constexpr char kFacetRecountSQL[] =
    "SELECT SPLIT_PART(t, ':', 1), SPLIT_PART(t, ':', 2), count(*) FROM images, unnest(tag_names) "
    "as t WHERE t LIKE '%:%' GROUP BY 1, 2";

using Categories = std::set<std::string>;
using Counts = std::set<std::pair<std::string, long>>;

Categories categories(pqxx::transaction_base& tx, const char* sql) {
  Categories out;
  for (const auto& row : tx.exec(sql)) out.insert(row[0].as<std::string>());
  return out;
}

// Every row of three columns as text, with repeats.
std::multiset<std::string> rows(pqxx::transaction_base& tx, const char* sql) {
  std::multiset<std::string> out;
  for (const auto& row : tx.exec(sql)) {
    out.insert(std::string(row[0].c_str()) + '\x1f' + row[1].c_str() + '\x1f' + row[2].c_str());
  }
  return out;
}

Counts counts(pqxx::transaction_base& tx, const char* sql) {
  Counts out;
  for (const auto& row : tx.exec(sql)) out.emplace(row[0].as<std::string>(), row[1].as<long>());
  return out;
}

class AllowedCategoriesTest : public testsupport::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connection_.emplace(db::ScratchConnectionString());
  }
  void TearDown() override {
    connection_.reset();
    DatabaseTest::TearDown();
  }

  pqxx::connection& connection() { return *connection_; }

  // The reference set and the listing's set agree, and so do the stored counts and a recount.
  void expectSameCategories(const std::string& where) {
    pqxx::read_transaction tx(connection());
    Categories reference = categories(tx, kReferenceSQL);
    EXPECT_EQ(categories(tx, portfolio::store::kAllowedCategoriesSQL), reference)
        << where << ": the listing's categories differ from the scan's";
    EXPECT_EQ(counts(tx, "SELECT category, tags FROM image_categories"), counts(tx, kRecountSQL))
        << where << ": the stored counts differ from a recount";
    EXPECT_EQ(rows(tx, kTagRowsSQL), rows(tx, kTagRescanSQL))
        << where << ": image_tags differs from the images' tags";
    EXPECT_EQ(rows(tx, kFacetRowsSQL), rows(tx, kFacetRecountSQL))
        << where << ": image_facets differs from a recount";
    EXPECT_EQ(rows(tx, kTagCountRowsSQL), rows(tx, kTagRecountSQL))
        << where << ": image_tag_counts differs from a recount";
  }

  static std::string insertSQL(int rows) {
    std::string sql = "INSERT INTO images (url, thumbnail_url, tag_names) VALUES ";
    for (int i = 1; i <= rows; ++i) {
      sql += (i > 1 ? ", ('u', 'u', $" : "('u', 'u', $") + std::to_string(i) + "::text[])";
    }
    return sql;
  }

  // One random change to the images, in its own transaction (some of them rolled back).
  void randomChange(TagMaker& make) {
    pqxx::work tx(connection());
    auto anyImage = [&] {
      auto rows = tx.exec("SELECT id FROM images ORDER BY random() LIMIT 1");
      return rows.empty() ? std::string("0") : rows[0][0].as<std::string>();
    };
    int steps = make.below(8) == 0 ? 2 + make.below(3) : 1;  // sometimes several in one
    for (int step = 0; step < steps; ++step) {
      switch (make.below(13)) {
        case 9: {
          // An import's kind of change: many rows of one INSERT ... SELECT, here copies of a
          // share of the images with a tag more or less.
          TagArray one = std::vector<Element>{make.tag()};
          tx.exec_params(
              "INSERT INTO images (url, thumbnail_url, tag_names, created_at) "
              "SELECT url, thumbnail_url, CASE WHEN id % 2 = 0 THEN tag_names || $1::text[] "
              "ELSE tag_names[2:] END, created_at + interval '1 minute' "
              "FROM images WHERE id % 3 = $2",
              arrayLiteral(one), make.below(3));
          break;
        }
        case 10:
          // Tags passed on from one image to the next: every row of the statement changes.
          tx.exec(
              "UPDATE images SET tag_names = (SELECT tag_names FROM images AS n "
              "WHERE n.id > images.id ORDER BY n.id LIMIT 1)");
          break;
        case 11:
          // Rows that keep their tags under another id or creation time: image_tags follows.
          tx.exec_params(
              "UPDATE images SET id = CASE WHEN id % 2 = 0 THEN id + 100000 ELSE id END, "
              "created_at = created_at + interval '1 hour' WHERE id % 3 = $1",
              make.below(3));
          break;
        case 12:
          tx.exec_params("DELETE FROM images WHERE id IN (SELECT id FROM images WHERE id % 3 = $1)",
                         make.below(3));
          break;
        case 0:
        case 1:
        case 2: {
          int rows = 1 + make.below(3);
          std::vector<std::optional<std::string>> values;
          for (int i = 0; i < rows; ++i) values.push_back(arrayLiteral(make.tags()));
          tx.exec_params(insertSQL(rows), pqxx::prepare::make_dynamic_params(values));
          break;
        }
        case 3:
          tx.exec_params("UPDATE images SET tag_names = $2::text[] WHERE id = $1", anyImage(),
                         arrayLiteral(make.tags()));
          break;
        case 4: {
          // An operator's kind of change: one tag more on a share of the images.
          TagArray one = std::vector<Element>{make.tag()};
          tx.exec_params("UPDATE images SET tag_names = tag_names || $1::text[] WHERE id % 3 = $2",
                         arrayLiteral(one), make.below(3));
          break;
        }
        case 5: {
          auto e = make.tag();
          tx.exec_params("UPDATE images SET tag_names = array_remove(tag_names, $1)", e);
          break;
        }
        case 6:
          tx.exec_params("DELETE FROM images WHERE id = $1", anyImage());
          break;
        case 7:
          tx.exec_params("DELETE FROM images WHERE id % 4 = $1", make.below(4));
          break;
        default:
          tx.exec_params("UPDATE images SET url = url || 'x' WHERE id = $1", anyImage());
          break;
      }
    }
    if (make.below(10) == 0) return;  // rolled back
    tx.commit();
  }

  static unsigned seed() { return gallerytest::SeedOf("ALLOWED_CATEGORIES_SEED"); }

 private:
  std::optional<pqxx::connection> connection_;
};

TEST_F(AllowedCategoriesTest, RandomChangesKeepTheSameCategoriesAsTheScan) {
  unsigned first = seed();
  for (unsigned run = 0; run < 6 && !HasFailure(); ++run) {
    unsigned s = first + run;
    SCOPED_TRACE("ALLOWED_CATEGORIES_SEED=" + std::to_string(s));
    {
      pqxx::nontransaction tx(connection());
      tx.exec("TRUNCATE images");
    }
    TagMaker make(s);
    for (int step = 0; step < 150 && !HasFailure(); ++step) {
      randomChange(make);
      expectSameCategories("step " + std::to_string(step));
    }
  }
}

TEST_F(AllowedCategoriesTest, TruncateEmptiesTheCategoriesAndARolledBackOneKeepsThem) {
  unsigned s = seed();
  SCOPED_TRACE("ALLOWED_CATEGORIES_SEED=" + std::to_string(s));
  TagMaker make(s);
  for (int step = 0; step < 40; ++step) randomChange(make);
  {
    pqxx::nontransaction tx(connection());
    tx.exec("INSERT INTO images (url, thumbnail_url, tag_names) VALUES ('u', 'u', '{k:1}')");
  }
  expectSameCategories("before");

  {
    pqxx::work tx(connection());
    tx.exec("TRUNCATE images");
    // rolled back
  }
  expectSameCategories("after a rolled back TRUNCATE");
  {
    pqxx::read_transaction tx(connection());
    EXPECT_EQ(categories(tx, portfolio::store::kAllowedCategoriesSQL).count("k"), 1u);
  }

  {
    pqxx::nontransaction tx(connection());
    tx.exec("TRUNCATE images");
  }
  expectSameCategories("after TRUNCATE");
  {
    pqxx::read_transaction tx(connection());
    EXPECT_TRUE(categories(tx, portfolio::store::kAllowedCategoriesSQL).empty());
  }

  for (int step = 0; step < 20; ++step) {
    randomChange(make);
    expectSameCategories("after TRUNCATE, step " + std::to_string(step));
  }
}

// The race the counting has to win: the last tag of a category is deleted, its row goes, and
// meanwhile another transaction adds a tag of that category and waits for the deleter.
TEST_F(AllowedCategoriesTest, AnIncrementWaitingForTheDeletionOfItsRowIsKept) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "deleter commits" : "deleter rolls back");
    {
      pqxx::nontransaction tx(connection());
      tx.exec("TRUNCATE images");
      tx.exec("INSERT INTO images (url, thumbnail_url, tag_names) VALUES ('u', 'u', '{k:1}')");
    }
    pqxx::connection other(db::ScratchConnectionString());
    pqxx::work deleter(connection());
    deleter.exec("DELETE FROM images");  // k's count reaches 0: its row is deleted, locked
    EXPECT_EQ(deleter.exec("SELECT 1 FROM image_categories WHERE category = 'k'").size(), 0u);

    std::atomic<bool> inserted{false};
    std::string failure;
    std::thread inserter([&] {
      try {
        pqxx::nontransaction tx(other);
        tx.exec("INSERT INTO images (url, thumbnail_url, tag_names) VALUES ('v', 'v', '{k:2}')");
        inserted = true;
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    // The inserter waits for the deleter's lock on k's row.
    bool waiting = false;
    pqxx::connection observer(db::ScratchConnectionString());
    for (int i = 0; i < 100 && !waiting; ++i) {
      pqxx::nontransaction tx(observer);
      waiting = tx.exec_params(
                      "SELECT 1 FROM pg_stat_activity WHERE pid = $1 "
                      "AND wait_event_type = 'Lock'",
                      other.backendpid())
                    .size() == 1;
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(waiting) << "the insert did not wait for the deleter";
    EXPECT_FALSE(inserted);
    if (commit) {
      deleter.commit();
    } else {
      deleter.abort();
    }
    inserter.join();
    EXPECT_EQ(failure, "");
    expectSameCategories("after both");
    pqxx::read_transaction tx(connection());
    EXPECT_EQ(counts(tx, "SELECT category, tags FROM image_categories"),
              (Counts{{"k", commit ? 1 : 2}}));
  }
}

TEST_F(AllowedCategoriesTest, ConcurrentWritersKeepTheSameCategoriesAsTheScan) {
  unsigned first = seed();
  SCOPED_TRACE("ALLOWED_CATEGORIES_SEED=" + std::to_string(first));
  constexpr int kWriters = 6;
  constexpr int kChanges = 150;
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      try {
        pqxx::connection c(db::ScratchConnectionString());
        TagMaker make(first + unsigned(w));
        // Few categories, few images: counts reach 0 and rise again all the time.
        auto tags = [&] {
          static const char* const kTags[] = {"a:1", "a:2", "b:1", "c:1", "C:1", ":x", "plain"};
          std::vector<Element> out;
          for (int n = 1 + make.below(3); n > 0; --n) out.push_back(kTags[make.below(7)]);
          return arrayLiteral(out);
        };
        // Several rows' tags in one text[], each element the literal of one row's array.
        auto rowsOfTags = [&] {
          std::vector<Element> out;
          for (int n = 2 + make.below(4); n > 0; --n) out.push_back(tags());
          return arrayLiteral(out);
        };
        for (int i = 0; i < kChanges; ++i) {
          pqxx::nontransaction tx(c);
          // The statements of many rows take their image rows in id order, so that they wait for
          // each other there rather than deadlock; their counter rows are the triggers' business.
          switch (make.below(7)) {
            case 4:
              tx.exec_params(
                  "INSERT INTO images (url, thumbnail_url, tag_names) "
                  "SELECT 'u', 'u', t::text[] FROM unnest($1::text[]) AS t",
                  rowsOfTags());
              break;
            case 5:
              tx.exec_params(
                  "UPDATE images SET tag_names = CASE WHEN id % 2 = 0 THEN $1 ELSE $2 END::text[] "
                  "WHERE id IN (SELECT id FROM images WHERE id % 3 = $3 ORDER BY id FOR UPDATE)",
                  tags(), tags(), make.below(3));
              break;
            case 6:
              tx.exec_params(
                  "DELETE FROM images WHERE id IN "
                  "(SELECT id FROM images WHERE id % 5 = $1 ORDER BY id FOR UPDATE)",
                  make.below(5));
              break;
            case 0:
            case 1:
              tx.exec_params(
                  "INSERT INTO images (url, thumbnail_url, tag_names) VALUES ('u', 'u', $1)",
                  tags());
              break;
            case 2:
              tx.exec_params(
                  "UPDATE images SET tag_names = $1 WHERE id = "
                  "(SELECT id FROM images ORDER BY random() LIMIT 1)",
                  tags());
              break;
            default:
              tx.exec(
                  "DELETE FROM images WHERE id = "
                  "(SELECT id FROM images ORDER BY random() LIMIT 1)");
              break;
          }
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mu);
        failures.push_back(e.what());
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " writers failed, the first: "
                                << (failures.empty() ? "" : failures[0]);
  expectSameCategories("after the writers");
}

// The schema script from its section "Gallery categories" on: what brings an older database up to
// date. Runs again when destroyed, so that the other tests have the counting back even when a test
// of the upgrade fails half way.
class UpgradeSection {
 public:
  explicit UpgradeSection(pqxx::connection& c) : c_(c) {
    for (const char* path : {"init-scripts/init-script.sql", "../init-scripts/init-script.sql",
                             "../../init-scripts/init-script.sql"}) {
      std::ifstream in(path);
      if (!in) continue;
      std::stringstream text;
      text << in.rdbuf();
      size_t from = text.str().find("\n-- Gallery categories ");
      if (from != std::string::npos) text_ = text.str().substr(from);
      break;
    }
  }
  ~UpgradeSection() {
    try {
      if (!text_.empty()) Run();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "could not restore the counting: " << e.what();
    }
  }
  bool Found() const { return !text_.empty(); }
  void Run() {
    pqxx::nontransaction tx(c_);
    tx.exec(text_);
  }

 private:
  pqxx::connection& c_;
  std::string text_;
};

// A database made before the categories were counted is brought up to date by running the schema
// script's last section, "Gallery categories", and running it again changes nothing.
TEST_F(AllowedCategoriesTest, TheUpgradeSectionCountsTheImagesAlreadyThere) {
  UpgradeSection section(connection());
  ASSERT_TRUE(section.Found()) << "no \"Gallery categories\" section in the schema script";

  unsigned s = seed();
  SCOPED_TRACE("ALLOWED_CATEGORIES_SEED=" + std::to_string(s));
  TagMaker make(s);
  {
    pqxx::nontransaction tx(connection());
    tx.exec("DROP TABLE image_categories, image_tags, image_facets, image_tag_counts");
    tx.exec(
        "DROP FUNCTION images_count_categories(), images_uncount_categories(), "
        "image_categories_rebuild(), images_index_tags(), images_unindex_tags(), "
        "image_tags_rebuild() CASCADE");
  }
  for (int step = 0; step < 30; ++step) randomChange(make);

  for (int run = 1; run <= 2; ++run) {
    section.Run();
    expectSameCategories("after the upgrade, run " + std::to_string(run));
  }
  for (int step = 0; step < 30; ++step) {
    randomChange(make);
    expectSameCategories("after the upgrade, step " + std::to_string(step));
  }
}

// A database of the schema that counted with row triggers, and kept image_tags without the
// creation times: the section drops those triggers, makes image_tags anew, fills image_tag_counts
// and counts every image again (here the row triggers counted nothing, so every kept table is
// stale until then).
TEST_F(AllowedCategoriesTest, TheUpgradeSectionReplacesTheRowTriggers) {
  UpgradeSection section(connection());
  ASSERT_TRUE(section.Found()) << "no \"Gallery categories\" section in the schema script";

  unsigned s = seed();
  SCOPED_TRACE("ALLOWED_CATEGORIES_SEED=" + std::to_string(s));
  TagMaker make(s);
  for (int step = 0; step < 20; ++step) randomChange(make);
  static const char* const kRowTriggers[] = {
      "images_count_categories_on_insert_delete AFTER INSERT OR DELETE",
      "images_count_categories_on_update AFTER UPDATE",
      "images_index_tags_on_insert_delete AFTER INSERT OR DELETE",
      "images_index_tags_on_update AFTER UPDATE",
  };
  {
    pqxx::nontransaction tx(connection());
    for (const char* event : {"insert", "update", "delete"}) {
      tx.exec(std::string("DROP TRIGGER images_recount_categories_after_") + event + " ON images");
      tx.exec(std::string("DROP TRIGGER images_index_tags_after_") + event + " ON images");
    }
    tx.exec("DROP TABLE image_tags, image_tag_counts");
    tx.exec(
        "CREATE TABLE image_tags (image_id bigint NOT NULL, position integer NOT NULL, "
        "tag text NOT NULL, PRIMARY KEY (image_id, position))");
    tx.exec(
        "CREATE FUNCTION row_counting() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN RETURN NULL; END'");
    for (const char* trigger : kRowTriggers) {
      tx.exec(std::string("CREATE TRIGGER ") + trigger +
              " ON images FOR EACH ROW EXECUTE FUNCTION row_counting()");
    }
  }
  for (int step = 0; step < 20; ++step) randomChange(make);

  for (int run = 1; run <= 2; ++run) {
    section.Run();
    expectSameCategories("after the upgrade, run " + std::to_string(run));
  }
  {
    pqxx::nontransaction tx(connection());
    EXPECT_EQ(tx.exec("SELECT tgname FROM pg_trigger WHERE tgrelid = 'images'::regclass "
                      "AND tgfoid = 'row_counting'::regproc")
                  .size(),
              0u)
        << "a row trigger of the earlier schema is left";
    tx.exec("DROP FUNCTION row_counting()");
  }
  for (int step = 0; step < 30; ++step) {
    randomChange(make);
    expectSameCategories("after the upgrade, step " + std::to_string(step));
  }
}

}  // namespace
