// POST /api/portfolio/images against the scratch database and the real store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/db/read.h"
#include "backend/timeutil/time.h"
#include "tests/portfolio_writes/gallery.h"
#include "tests/portfolio_writes/pictures.h"

namespace {

using gallery::FilePart;
using gallery::MultipartBody;

std::string picture() { return testpictures::Encode(testpictures::Gradient(64, 48), ".png"); }
// Differs from the picture in both size and format, so that a test can tell which of the two was
// stored where and whose file name supplied the extension.
std::string thumbnail() { return testpictures::Encode(testpictures::Gradient(16, 12), ".webp"); }

std::string uploadForm(const std::string& filename = "photo.png",
                       std::optional<std::string> tags = std::nullopt) {
  std::vector<std::pair<std::string, std::string>> values;
  // No value leaves the field out of the form, while an empty string sends a field with nothing in
  // it. WithoutTagsTheListIsNullAndNoTagIsRegistered relies on the difference.
  if (tags) values.emplace_back("tags", *tags);
  return MultipartBody(values,
                       {{"file", filename, picture()}, {"thumbnail", "thumb.webp", thumbnail()}});
}

// A database trigger that refuses inserts into table (where condition holds), for the life of the
// object.
class RefusingTrigger {
 public:
  // The condition goes into the SQL as written and may refer to the new row as NEW. Keep only one
  // of these objects alive at a time: the function's name is fixed, and PostgreSQL won't drop a
  // function that another trigger still uses.
  RefusingTrigger(std::string table, const std::string& condition = "true")
      : table_(std::move(table)) {
    auto& db = testsupport::DatabaseTest::Scratch();
    db.Query({},
             "CREATE OR REPLACE FUNCTION test_refuse_insert() RETURNS trigger LANGUAGE plpgsql AS "
             "$$ BEGIN RAISE EXCEPTION 'refused by the test trigger'; END $$");
    db.Query({}, "CREATE TRIGGER test_refuse_insert BEFORE INSERT ON " + table_ +
                     " FOR EACH ROW WHEN (" + condition +
                     ") EXECUTE FUNCTION test_refuse_insert()");
  }
  ~RefusingTrigger() {
    auto& db = testsupport::DatabaseTest::Scratch();
    // The trigger goes first, because PostgreSQL refuses to drop a function while a trigger
    // depends on it.
    db.Query({}, "DROP TRIGGER IF EXISTS test_refuse_insert ON " + table_);
    db.Query({}, "DROP FUNCTION IF EXISTS test_refuse_insert()");
  }

 private:
  std::string table_;
};

// No object store is configured in this fixture, so a request that passes the identity and role
// checks ends at the storage check with a 500.
class UploadChecks : public gallery::GalleryTest {};

TEST_F(UploadChecks, IdentityRoleAndStorageAreCheckedBeforeAnyOfTheBodyIsRead) {
  // A body over the route's limit: reading any of it would answer 413.
  deps_.UploadMaxBytes = 1024;
  StartServer();
  std::string body = uploadForm();
  // A body within the limit would never be answered with 413, and the cases below would then say
  // nothing about when the body is read.
  ASSERT_GT(body.size(), 1024u);

  // The token is properly signed, names a user and doesn't expire before 2100, so the absent role
  // is the only thing left to refuse.
  std::string noRole =
      "Bearer " + testsupport::TestTokenAuth()->Sign(R"({"exp":4102444800,"user_id":"admin-1"})");
  // The cases follow the order of the checks: identity gives 401, role 403 and storage 500. The
  // role must match exactly, without folding case or trimming blanks.
  struct Case {
    const char* what;
    std::string authorization;
    int status;
    const char* reply;
  } cases[] = {
      {"no token", "", 401, "Authentication required\n"},
      {"an empty user id", testsupport::BearerFor("", "admin"), 401, "Authentication required\n"},
      {"a customer", testsupport::BearerFor("u-1", "verified_email"), 403,
       "Admin access required\n"},
      {"no role at all", noRole, 403, "Admin access required\n"},
      {"another letter case", testsupport::BearerFor("u-1", "Admin"), 403,
       "Admin access required\n"},
      {"a blank around the role", testsupport::BearerFor("u-1", " admin"), 403,
       "Admin access required\n"},
      {"an administrator without storage", Admin(), 500, "Storage not configured\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Reply reply = Upload(body, c.authorization);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // Of the seven requests only the administrator's gets as far as the storage check, so the line
  // is logged once.
  EXPECT_EQ(log_->Count("S3 client not initialized"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);

  // An empty body that isn't a form gets the same answer, which shows that storage is checked
  // before the form is looked at.
  testsupport::Reply empty = Upload("", Admin(), "text/plain");
  EXPECT_EQ(empty.status, 500) << "no form at all";
  EXPECT_EQ(empty.body, "Storage not configured\n");
}

// Browsers' and Node's fetch write the whole upload before they read: the
// refusal, sent before any of the body is read, must still reach them.
TEST_F(UploadChecks, ACustomerWhoseWholeUploadIsWrittenBeforeReadingGetsTheRefusal) {
  // These bytes are no valid form, which doesn't matter here: the role check answers before
  // anything would parse them.
  std::string body(2'000'000, 'x');
  std::string request = "POST /api/portfolio/images HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                        testsupport::BearerFor("u-1", "verified_email") +
                        "\r\nContent-Type: " + gallery::MultipartType() +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  testsupport::RawExchange exchange = testsupport::SendWholeThenRead(server_->Port(), request);
  // Closing a connection with unread data can make TCP send a reset, which may destroy a reply the
  // client hasn't read yet. That is why the complete write, the reply and the orderly close are
  // each checked.
  EXPECT_TRUE(exchange.written) << "the upload went out whole, without a reset";
  EXPECT_EQ(exchange.reply.rfind("HTTP/1.1 403 ", 0), 0u) << exchange.reply;
  EXPECT_NE(exchange.reply.find("\r\n\r\nAdmin access required\n"), std::string::npos)
      << exchange.reply;
  EXPECT_TRUE(exchange.closed) << "the connection then closed in order";
}

// With a store configured, requests go on to the form, the pictures, the store and the database.
// Calls of Upload without an authorization are sent as an administrator.
class UploadToStore : public gallery::GalleryStoreTest {};

TEST_F(UploadToStore, ABodyOverTheLimitIsRefusedOnceTheChecksPass) {
  deps_.UploadMaxBytes = 1024;
  StartServer();
  std::string body = uploadForm();

  // The same oversized body gets 403 from a customer and 413 from an administrator, so the size
  // limit takes effect only after the checks.
  testsupport::Reply customer = Upload(body, testsupport::BearerFor("u-1", "verified_email"));
  EXPECT_EQ(customer.status, 403);
  testsupport::Reply tooLarge = Upload(body);
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(tooLarge.body, "Request body too large\n");
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
}

TEST_F(UploadToStore, StoresBothPicturesAsJpegAndRecordsTheImage) {
  // The two clock readings bracket the request, and the number in the object keys must fall
  // between them.
  auto before = std::chrono::system_clock::now();
  testsupport::Reply reply =
      // Blanks, a no-break space and an ideographic space are trimmed as searches trim them.
      Upload(
          uploadForm("Forest.PNG", "  nature:forest\u00a0, sky,,sky, \u3000colour:green:dark ,"));
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");

  // The ordered variant keeps the members as the reply lists them. Plain nlohmann::json sorts its
  // keys, which would hide a change of order from the comparison below.
  auto image = nlohmann::ordered_json::parse(reply.body);
  std::vector<std::string> members;
  for (const auto& [key, value] : image.items()) members.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"id", "url", "thumbnail_url", "tag_names", "created_at"}));

  // Both keys carry one number, the upload time in nanoseconds, and the file's extension.
  std::smatch match;
  std::string url = image["url"], thumbnailUrl = image["thumbnail_url"];
  ASSERT_TRUE(std::regex_match(url, match, std::regex(".*/portfolio/(\\d+)\\.png"))) << url;
  int64_t number = std::stoll(match[1]);
  EXPECT_GE(
      number,
      std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count());
  EXPECT_LE(number,
            std::chrono::duration_cast<std::chrono::nanoseconds>(after.time_since_epoch()).count());
  // Dropping the four characters of ".png" turns a URL ending in 17.png into one ending in
  // 17_thumb.png. The thumbnail was sent as WebP but takes the picture's extension.
  EXPECT_EQ(thumbnailUrl, url.substr(0, url.size() - 4) + "_thumb.png");
  EXPECT_EQ(url, deps_.Client->GetObjectURL({}, portfolio::kBucket,
                                            "portfolio/" + match[1].str() + ".png"));

  // The field is split at each comma and every piece trimmed, but empty pieces and repeats stay:
  // ",," gives the first empty string and the trailing comma the last one.
  EXPECT_EQ(image["tag_names"],
            nlohmann::ordered_json({"nature:forest", "sky", "", "sky", "colour:green:dark", ""}));
  auto createdAt = timeutil::ParseRFC3339(image["created_at"].get<std::string>());
  ASSERT_TRUE(createdAt);
  EXPECT_GE(createdAt->instant, before);
  EXPECT_LE(createdAt->instant, std::chrono::system_clock::now());

  pqxx::result rows =
      Scratch().Query({}, "SELECT id::text, url, thumbnail_url, tag_names FROM images");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].as<std::string>(), image["id"].get<std::string>());
  EXPECT_EQ(rows[0][1].as<std::string>(), url);
  EXPECT_EQ(rows[0][2].as<std::string>(), thumbnailUrl);
  EXPECT_EQ(db::ReadTextArray(rows[0][3]),
            (std::vector<std::string>{"nature:forest", "sky", "", "sky", "colour:green:dark", ""}));
  // The tags table, unlike the image's own list, gets each name once and no empty name, so six
  // entries leave three rows.
  pqxx::result tags = Scratch().Query({}, "SELECT name FROM tags ORDER BY name");
  std::vector<std::string> names;
  for (const auto& row : tags) names.push_back(row[0].as<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"colour:green:dark", "nature:forest", "sky"}));

  // The stored objects are the re-encoded pictures, served at the recorded URLs.
  struct Stored {
    std::string url;
    int width, height;
  } stored[] = {{url, 64, 48}, {thumbnailUrl, 16, 12}};
  // DecodeJpeg accepts nothing but JPEG, so this also shows that the content is JPEG although the
  // URLs end in .png. The differing sizes would reveal swapped objects.
  for (const auto& s : stored) {
    auto [status, bytes] = gallery::Fetch(s.url);
    ASSERT_EQ(status, 200) << s.url;
    testpictures::VImage jpeg = testpictures::DecodeJpeg(bytes);
    EXPECT_EQ(jpeg.width(), s.width);
    EXPECT_EQ(jpeg.height(), s.height);
  }
  auto info = deps_.Client->HeadObject({}, portfolio::kBucket,
                                       "portfolio/" + match[1].str() + "_thumb.png");
  ASSERT_TRUE(info);
  // The type must describe the bytes and not the key, which ends in .png here.
  EXPECT_EQ(info->contentType, "image/jpeg");
}

TEST_F(UploadToStore, TakesTheExtensionFromThePictureFileNameOnly) {
  // The extension runs from the last dot of the final path component and is put in lower case, so
  // "archive.tar.GZ" gives ".gz". A trailing dot gives just ".", and a name without a dot gets
  // ".jpg", as does "dir.d/photo", whose dot belongs to the directory.
  struct Case {
    const char* filename;
    const char* extension;
  } cases[] = {
      {"photo.PNG", ".png"},
      {"photo", ".jpg"},
      {"photo.", "."},
      {"archive.tar.GZ", ".gz"},
      {"C:\\\\Users\\\\me\\\\pic.JpEg", ".jpeg"},
      {"dir.d/photo", ".jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // The thumbnail's own name ("thumb.webp") never counts.
    testsupport::Reply reply = Upload(uploadForm(c.filename));
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto image = nlohmann::json::parse(reply.body);
    std::string url = image["url"], thumbnailUrl = image["thumbnail_url"];
    std::smatch match;
    // The second group takes whatever follows the digits, so that an unusual ending such as a lone
    // dot is compared as it is instead of failing to match.
    ASSERT_TRUE(std::regex_search(url, match, std::regex("/portfolio/(\\d+)(.*)$"))) << url;
    EXPECT_EQ(match[2].str(), c.extension);
    EXPECT_TRUE(thumbnailUrl.ends_with("/portfolio/" + match[1].str() + "_thumb" + c.extension));
    // Fetching both shows that keys with odd endings still lead to a stored object.
    EXPECT_EQ(gallery::Fetch(url).first, 200);
    EXPECT_EQ(gallery::Fetch(thumbnailUrl).first, 200);
  }
}

TEST_F(UploadToStore, WithoutTagsTheListIsNullAndNoTagIsRegistered) {
  for (std::optional<std::string> tags :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // The optional tests true when it holds a value, even an empty string, so this tells a field
    // that was sent from one that wasn't.
    SCOPED_TRACE(tags ? "an empty tags field" : "no tags field");
    testsupport::Reply reply = Upload(uploadForm("photo.png", tags));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Splitting an empty text at commas would give a list of one empty tag. An empty field is
    // instead treated like an absent one, and both give null here and NULL in the table.
    EXPECT_TRUE(nlohmann::json::parse(reply.body)["tag_names"].is_null());
  }
  EXPECT_EQ(Count("SELECT count(*) FROM images WHERE tag_names IS NULL"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM tags"), 0);
}

TEST_F(UploadToStore, ABigPictureGoesThroughATemporaryFileThatIsGoneAfterwards) {
  // An uncompressed TIFF over the 10 MiB held in memory.
  std::string big = testpictures::Encode(testpictures::Gradient(1920, 1920), ".tif");
  ASSERT_GT(big.size(), 10u << 20);
  testsupport::Reply reply =
      Upload(MultipartBody({}, {{"file", "big.tif", big}, {"thumbnail", "t.png", picture()}}));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(gallery::OpenUploadFiles(), 0);
}

// Failures before anything is uploaded leave nothing behind.
TEST_F(UploadToStore, RefusesAFormWithoutBothPictures) {
  // In the last case both pictures are whole and only the end of the closing boundary is cut off.
  // The form is refused as a unit, so the error appears at the first file asked for.
  struct Case {
    const char* what;
    std::string contentType;
    std::string body;
    int status;
    const char* reply;
    const char* log;
  } cases[] = {
      {"a JSON body", "application/json", R"({"file":"photo.png"})", 400, "No file provided\n",
       "Failed to get file: request Content-Type isn't multipart/form-data"},
      {"a form without the picture", gallery::MultipartType(),
       MultipartBody({{"tags", "a"}}, {{"thumbnail", "t.png", picture()}}), 400,
       "No file provided\n", "Failed to get file: no such file in the form"},
      {"the picture as a text field", gallery::MultipartType(),
       MultipartBody({{"file", picture()}}, {{"thumbnail", "t.png", picture()}}), 400,
       "No file provided\n", "Failed to get file: "},
      {"a form without the thumbnail", gallery::MultipartType(),
       MultipartBody({}, {{"file", "photo.png", picture()}}), 400, "No thumbnail provided\n",
       "Failed to get thumbnail: no such file in the form"},
      {"a form without its closing boundary", gallery::MultipartType(),
       uploadForm().substr(0, uploadForm().size() - 4), 400, "No file provided\n",
       "Failed to get file: multipart: the form ends before its closing boundary"},
  };
  // The store may already hold objects, so the test compares against a snapshot instead of
  // expecting it to be empty.
  std::set<std::string> storedBefore = StoredKeys();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Reply reply = Upload(c.body, Admin(), c.contentType);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(log_->Count(c.log), 1) << testing::PrintToString(log_->Lines());
    // Cleared after each case so that the count of 1 covers the lines of that case alone.
    log_->Clear();
  }
  EXPECT_EQ(StoredKeys(), storedBefore);
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
}

TEST_F(UploadToStore, APictureThatCannotBeDecodedIsAServerFailureAndNothingIsStored) {
  // The third case fixes the order of the work: both pictures must be converted before either is
  // uploaded, or the good picture would remain in the store when the thumbnail fails.
  struct Case {
    const char* what;
    std::string file, thumb;
    const char* reply;
    const char* log;
  } cases[] = {
      {"a text file as the picture", "just some notes\n", thumbnail(), "Failed to process image\n",
       "Failed to process image: failed to decode image: "},
      {"an empty picture", "", thumbnail(), "Failed to process image\n",
       "Failed to process image: failed to decode image: "},
      {"a good picture with a broken thumbnail", picture(), thumbnail().substr(0, 20),
       "Failed to process thumbnail\n", "Failed to process thumbnail: failed to decode image: "},
  };
  std::set<std::string> storedBefore = StoredKeys();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Reply reply = Upload(MultipartBody(
        {{"tags", "a"}}, {{"file", "p.png", c.file}, {"thumbnail", "t.webp", c.thumb}}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(log_->Count(c.log), 1) << testing::PrintToString(log_->Lines());
    log_->Clear();
  }
  EXPECT_EQ(StoredKeys(), storedBefore);
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
  // Each form carried a tag, so an empty table shows that tags aren't registered ahead of the
  // pictures.
  EXPECT_EQ(Count("SELECT count(*) FROM tags"), 0);
}

TEST_F(UploadToStore, AStoreThatRefusesThePictureLeavesNothingStored) {
  s3::Config config = *testsupport::ObjectStoreFromEnv();
  // The other settings stay as they are, so the store is reached and answers itself, refusing the
  // unknown key with a 403.
  config.accessKeyId = "NOBODY";
  UseClient(s3::NewClient(config));
  std::set<std::string> storedBefore = StoredKeys();

  testsupport::Reply reply = Upload(uploadForm());
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Failed to upload image\n");
  EXPECT_EQ(log_->Count("Failed to upload image to S3: PUT velmoria/portfolio/"), 1);
  // The store's status and error code go to the log, while the client sees only the general
  // message.
  EXPECT_EQ(log_->Count("status 403, InvalidAccessKeyId"), 1);
  EXPECT_EQ(StoredKeys(), storedBefore);
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
}

// The real store with one call made to fail: s3rver can't be made to refuse the
// second of two uploads, and its URLs never fail.
class FailingCall : public s3::Uploader {
 public:
  // Names the kind of call that can be made to fail; deleting and looking up objects always go
  // straight to the real store.
  enum Operation { Upload, Url };
  FailingCall(std::shared_ptr<s3::Uploader> store, Operation operation, int failingCall)
      : store_(std::move(store)), operation_(operation), failingCall_(failingCall) {}

  void DeleteObject(const s3::Context& ctx, const std::string& bucket,
                    const std::string& key) override {
    store_->DeleteObject(ctx, bucket, key);
  }
  std::optional<s3::ObjectInfo> HeadObject(const s3::Context& ctx, const std::string& bucket,
                                           const std::string& key) override {
    return store_->HeadObject(ctx, bucket, key);
  }
  std::string GetObjectURL(const s3::Context& ctx, const std::string& bucket,
                           const std::string& key) override {
    failIfDue(Url);
    return store_->GetObjectURL(ctx, bucket, key);
  }
  void UploadObject(const s3::Context& ctx, const std::string& bucket, const std::string& key,
                    std::istream& body) override {
    // Comes before the call is passed on, so an upload made to fail leaves no object behind.
    failIfDue(Upload);
    store_->UploadObject(ctx, bucket, key, body);
  }

 private:
  void failIfDue(Operation operation) {
    // The order of the operands matters: a call of the other kind stops at the first test and
    // isn't counted. With Upload and 2, the first upload counts 1 and passes, the second counts 2
    // and throws, and later ones pass again because the count has moved on.
    if (operation == operation_ && ++calls_ == failingCall_) {
      throw s3::Error("injected", 503, "SlowDown", "injected failure");
    }
  }
  std::shared_ptr<s3::Uploader> store_;
  Operation operation_;
  int failingCall_;
  int calls_ = 0;
};

// The cases follow the handler's sequence: upload the picture, upload the thumbnail, ask for the
// picture's URL, ask for the thumbnail's. Stored objects aren't removed on failure, so one remains
// after the first case and two after each of the others.
TEST_F(UploadToStore, LaterStorageFailuresLeaveWhatWasStoredAndNoRow) {
  struct Case {
    const char* what;
    FailingCall::Operation operation;
    int failingCall;
    const char* reply;
    const char* log;
    size_t objectsLeft;
  } cases[] = {
      {"the thumbnail's upload", FailingCall::Upload, 2, "Failed to upload thumbnail\n",
       "Failed to upload thumbnail to S3: injected: status 503, SlowDown", 1},
      {"the picture's URL", FailingCall::Url, 1, "Failed to get URL\n",
       "Failed to get image URL: injected", 2},
      {"the thumbnail's URL", FailingCall::Url, 2, "Failed to get thumbnail URL\n",
       "Failed to get thumbnail URL: injected", 2},
  };
  // Kept from before the loop so that each case wraps the real store and not the failing wrapper
  // of the case before.
  std::shared_ptr<s3::Uploader> store = deps_.Client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new wrapper for each case starts its count of calls at zero.
    UseClient(std::make_shared<FailingCall>(store, c.operation, c.failingCall));
    std::set<std::string> storedBefore = StoredKeys();

    testsupport::Reply reply = Upload(uploadForm("photo.png", "a"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(log_->Count(c.log), 1) << testing::PrintToString(log_->Lines());
    std::vector<std::string> added;
    for (const auto& key : StoredKeys()) {
      if (!storedBefore.count(key)) added.push_back(key);
    }
    // Has to stop the test on a mismatch, since added[0] is read next. The keys come in sorted
    // order, and "." sorts before "_", so the first one is the picture and not its thumbnail.
    ASSERT_EQ(added.size(), c.objectsLeft);
    EXPECT_TRUE(std::regex_match(added[0], std::regex("portfolio/\\d+\\.png")));
    EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM tags"), 0);
    log_->Clear();
  }
}

TEST_F(UploadToStore, ARecordThatCannotBeSavedLeavesBothObjectsAndNoRow) {
  // Must stay in scope during the upload; its destructor lets inserts into images through again.
  RefusingTrigger refuse("images");
  std::set<std::string> storedBefore = StoredKeys();

  testsupport::Reply reply = Upload(uploadForm("photo.png", "a"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Failed to save image record\n");
  EXPECT_EQ(log_->Count("Failed to insert image record: "), 1);
  // The failure comes after both uploads, and the two objects stay in the store without a row
  // pointing to them.
  EXPECT_EQ(StoredKeys().size(), storedBefore.size() + 2);
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
  // The form had a tag, so the empty table shows that tags are registered only once the image's
  // row is saved.
  EXPECT_EQ(Count("SELECT count(*) FROM tags"), 0);
}

TEST_F(UploadToStore, ATagThatCannotBeRegisteredChangesNeitherTheRowNorTheReply) {
  // Refuses the middle one of three tags. In PostgreSQL a failed statement blocks the rest of its
  // transaction, so the image's row and the tag "last" survive only if the failure is kept apart
  // from them.
  RefusingTrigger refuse("tags", "NEW.name = 'refused'");

  testsupport::Reply reply = Upload(uploadForm("photo.png", "first,refused,last"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(nlohmann::json::parse(reply.body)["tag_names"],
            nlohmann::json({"first", "refused", "last"}));
  EXPECT_EQ(log_->Count("Failed to insert tag refused: "), 1);
  // The row keeps the refused name in its own list, so an image can carry a tag that the tags
  // table doesn't have.
  EXPECT_EQ(Count("SELECT count(*) FROM images WHERE tag_names = '{first,refused,last}'"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tags WHERE name IN ('first', 'last')"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM tags WHERE name = 'refused'"), 0);
}

}  // namespace
