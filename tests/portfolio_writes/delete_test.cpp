// DELETE /api/portfolio/images/{id} against the scratch database and the real store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/portfolio_writes/gallery.h"
#include "tests/portfolio_writes/pictures.h"

namespace {

// An image row with the given URLs, as another writer could leave it; its row key.
std::string insertImage(const std::string& url, const std::string& thumbnailUrl) {
  // RETURNING yields the one inserted row, hence [0][0]; the cast to text lets the id go straight
  // into a request path.
  return testsupport::DatabaseTest::Scratch()
      .Query({},
             "INSERT INTO images (url, thumbnail_url, tag_names) VALUES ($1, $2, '{a:b}') "
             "RETURNING id::text",
             url, thumbnailUrl)[0][0]
      .as<std::string>();
}

class DeleteChecks : public gallery::GalleryTest {};

// The checks run in a fixed order: a missing token gives 401, then a missing admin role gives 403,
// and only an admin gets as far as the lookup.
TEST_F(DeleteChecks, IdentityAndRoleComeBeforeTheLookup) {
  std::string id = insertImage("http://store/velmoria/portfolio/1.jpg",
                               "http://store/velmoria/portfolio/1_thumb.jpg");
  // Each refusal is tried with an existing id and with 999999. The replies are the same, so a
  // caller without the role cannot learn which ids exist.
  struct Case {
    const char* what;
    std::string id;
    std::string authorization;
    int status;
    const char* reply;
  } cases[] = {
      {"no token", id, "", 401, "Authentication required\n"},
      {"a customer", id, testsupport::BearerFor("u-1", "verified_email"), 403,
       "Admin access required\n"},
      {"a customer, no such image", "999999", testsupport::BearerFor("u-1", "verified_email"), 403,
       "Admin access required\n"},
      {"no token, no such image", "999999", "", 401, "Authentication required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Reply reply = Delete(c.id, c.authorization);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // The lookup of an unknown id logs this line, as the next test shows, so a count of zero for the
  // 999999 cases means the handler stopped earlier.
  EXPECT_EQ(log_->Count("Failed to find image"), 0) << "no lookup was made";
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 1);
}

TEST_F(DeleteChecks, AnUnknownIdIsNotFound) {
  std::string kept = insertImage("http://store/velmoria/portfolio/1.jpg",
                                 "http://store/velmoria/portfolio/1_thumb.jpg");
  // Malformed ids get the same reply as a number with no row: text, "1 OR 1=1" once decoded, a
  // negative number, one beyond 64 bits, an empty path segment and an id followed by a NUL.
  for (const std::string& id :
       {std::string("999999"), std::string("abc"), std::string("1%20OR%201=1"), std::string("-1"),
        std::string("99999999999999999999999"), std::string(""),
        kept + "%00x" /* never bound as the kept id */}) {
    SCOPED_TRACE(id);
    // Clearing per id keeps the expected count at one for each round.
    log_->Clear();
    testsupport::Reply reply = Delete(id);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "Image not found\n");
    EXPECT_EQ(log_->Count("Failed to find image: "), 1);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 1);
}

TEST_F(DeleteChecks, WithoutStorageTheRowGoesAlone) {
  std::string id = insertImage("http://store/velmoria/portfolio/1.jpg",
                               "http://store/velmoria/portfolio/1_thumb.jpg");
  testsupport::Reply reply = Delete(id);
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
  // A gallery without a storage client is a normal setup, so skipping the objects must not log
  // anything.
  EXPECT_EQ(log_->Lines().size(), 0u);
}

class DeleteFromStore : public gallery::GalleryStoreTest {
 protected:
  // Uploads a picture through the route; the reply's Image.
  nlohmann::json uploaded(const std::string& filename = "photo.png") {
    // The same PNG serves as picture and thumbnail; the tests only need both objects to exist
    // under their own URLs.
    std::string png = testpictures::Encode(testpictures::Gradient(32, 24), ".png");
    testsupport::Reply reply = Upload(gallery::MultipartBody(
        {{"tags", "nature:forest"}}, {{"file", filename, png}, {"thumbnail", "t.png", png}}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return nlohmann::json::parse(reply.body);
  }
};

TEST_F(DeleteFromStore, RemovesTheRowAndBothStoredObjects) {
  // The public URL percent-encodes the key: the deletion must find the object all the same.
  for (const char* filename : {"photo.png", "photo.a b"}) {
    SCOPED_TRACE(filename);
    nlohmann::json image = uploaded(filename);
    // The conversion to std::string throws if a field is not a JSON string, so this also checks
    // that the id is sent as text.
    std::string id = image["id"], url = image["url"], thumbnailUrl = image["thumbnail_url"];
    // Both objects must be readable first; otherwise the 404 after the deletion would prove
    // nothing.
    ASSERT_EQ(gallery::Fetch(url).first, 200);
    ASSERT_EQ(gallery::Fetch(thumbnailUrl).first, 200);

    // The upload is found again by the number in its key.
    std::smatch key;
    // The captured digits come from the object key, not from the row id: ".../portfolio/123.png"
    // gives "123". The lookup by that number must lead to the same row.
    ASSERT_TRUE(std::regex_search(url, key, std::regex("/portfolio/(\\d+)\\."))) << url;
    std::string lookup = "/api/portfolio/images/" + key[1].str();
    testsupport::Reply found = server_->Send("GET", lookup);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(nlohmann::json::parse(found.body)["id"], id);

    testsupport::Reply reply = Delete(id);
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
    EXPECT_EQ(gallery::Fetch(url).first, 404) << url;
    EXPECT_EQ(gallery::Fetch(thumbnailUrl).first, 404) << thumbnailUrl;
    // Both rounds upload with this tag and the count is one each time, so a repeated tag name adds
    // no second row.
    EXPECT_EQ(Count("SELECT count(*) FROM tags WHERE name = 'nature:forest'"), 1)
        << "the tag names stay";

    testsupport::Reply again = Delete(id);
    EXPECT_EQ(again.status, 404) << "gone like an id that never existed";
    EXPECT_EQ(again.body, "Image not found\n");
    EXPECT_EQ(server_->Send("GET", lookup).status, 404);
  }
}

// The picture is uploaded with working credentials and only then is the client replaced, so the
// deletion alone meets the refusal. The reply is still 204, because the row is gone whatever the
// store answers.
TEST_F(DeleteFromStore, AStoreThatRefusesTheDeletionStillLosesTheRow) {
  nlohmann::json image = uploaded();
  // Dereferencing without a check holds here because the fixture skips the test when the store is
  // not configured.
  s3::Config config = *testsupport::ObjectStoreFromEnv();
  config.accessKeyId = "NOBODY";
  UseClient(s3::NewClient(config));

  testsupport::Reply reply = Delete(image["id"]);
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(Count("SELECT count(*) FROM images"), 0);
  EXPECT_EQ(gallery::Fetch(image["url"]).first, 200) << "the object stays without a row";
  EXPECT_EQ(gallery::Fetch(image["thumbnail_url"]).first, 200);
  // One line for the picture and one for the thumbnail: the first refusal does not keep the second
  // deletion from being tried.
  EXPECT_EQ(log_->Count("Failed to delete object portfolio/"), 2);
}

}  // namespace
