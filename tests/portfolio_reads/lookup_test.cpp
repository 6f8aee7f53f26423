// GET /api/portfolio/images/{id}: one image by the image key in its stored URL, against the
// scratch database. Every failure but an over-long key is a 404.
#include "tests/portfolio_reads/gallery.h"

namespace gallerytest {
namespace {

// Checks the lookup of one image by the digits in its stored URL. A key passes three stages: its
// length, its form of 15 to 20 ASCII digits, and the database search. The first gives a 400, while
// a failure in either of the others gives the same 404 body. The log is therefore what tells the
// causes apart, and the tests clear it before a request whose lines they compare.
const std::string kPath = "/api/portfolio/images/";
const std::string kNotFound = "Image not found\n";

class GetImageTest : public GalleryTest {};

TEST_F(GetImageTest, FindsTheImageByTheKeyInItsURL) {
  std::string id = anImage(std::vector<std::string>{"nature:forest"}, 0, "1234567890123456789");
  // A newer neighbour whose key differs in the last digit alone, so a loose match or a pick by age
  // would return the wrong row.
  anImage(std::vector<std::string>{"other"}, 1, "1234567890123456788");
  auto reply = get(kPath + "1234567890123456789");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.Get("Content-Type"), "application/json");
  auto json = nlohmann::json::parse(reply.body);
  EXPECT_TRUE(json.is_object());
  EXPECT_EQ(json["id"], id);  // the row key, not the image key
  EXPECT_EQ(json["url"], "http://127.0.0.1:4569/velmoria/portfolio/1234567890123456789.jpg");
  EXPECT_EQ(json["thumbnail_url"],
            "http://127.0.0.1:4569/velmoria/portfolio/1234567890123456789_thumb.jpg");
  EXPECT_EQ(json["tag_names"], nlohmann::json::array({"nature:forest"}));
  // Parsing loses the order of the members, so the raw text is used to check that id comes first
  // and is written as a string.
  EXPECT_EQ(reply.body.substr(0, reply.body.find(",\"url\"")), "{\"id\":\"" + id + "\"");
  EXPECT_EQ(reply.body.back(), '\n');
  EXPECT_TRUE(log_->Messages().empty());
}

TEST_F(GetImageTest, AShortKeyAlsoMatchesTheEndOfALongerOne) {
  std::string id = anImage(std::nullopt, 0, "98765432109876543210");
  // The search accepts digits in front of the key but needs a dot right after it: "...98765" +
  // "432109876543210" + ".jpg" matches.
  auto reply = get(kPath + "432109876543210");  // its last 15 digits
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["id"], id);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["tag_names"], nullptr);
}

TEST_F(GetImageTest, KeysThatAreNotFifteenToTwentyDigitsAreNotFound) {
  // Rows with 14 and 21 digits exist, so the 404 for those keys comes from the check of their form
  // and not from a missing image.
  anImage(std::nullopt, 0, "12345678901234");
  anImage(std::nullopt, 1, "123456789012345678901");
  // The form is checked on the decoded key. The percent-encoded case is fifteen Arabic-Indic
  // digits: the right count, but not ASCII. A newline after fifteen valid digits is refused as
  // well; in the log a newline at the end is dropped and one inside becomes a space, so a key
  // cannot start a log line of its own.
  struct Case {
    std::string key;     // as sent in the path
    std::string logged;  // the parameter as logged
  } cases[] = {
      {"12345678901234", "12345678901234"},
      {"123456789012345678901", "123456789012345678901"},
      {"nonexistent-id", "nonexistent-id"},
      {"12345678901234%2B5", "12345678901234+5"},
      {"-12345678901234", "-12345678901234"},
      {"%D9%A1%D9%A2%D9%A3%D9%A4%D9%A5%D9%A6%D9%A7%D9%A8%D9%A9%D9%A1%D9%A2%D9%A3%D9%A4%D9%A5%D9%A6",
       "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0661\u0662\u0663\u0664\u0665"
       "\u0666"},
      {"123456789012345%25", "123456789012345%"},
      {"123456789012345%0A", "123456789012345"},
      {"1234567890%0A2026%2F01%2F01%20forged", "1234567890 2026/01/01 forged"},  // one line
  };
  for (const auto& c : cases) {
    log_->Clear();
    auto reply = get(kPath + c.key);
    EXPECT_EQ(reply.status, 404) << c.key;
    EXPECT_EQ(reply.body, kNotFound) << c.key;
    EXPECT_EQ(reply.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    // Comparing the whole list also proves that there is exactly one line.
    EXPECT_EQ(log_->Messages(), std::vector<std::string>{"Invalid image ID format: " + c.logged})
        << c.key;
  }
}

TEST_F(GetImageTest, ControlCharactersOfAKeyAreEscapedInItsLogLineWithTheRequestId) {
  struct Case {
    std::string key;     // as sent in the path
    std::string logged;  // the key as its line shows it
  } cases[] = {
      {"%1B%5B2J%1B%5B31m123456789012345", "\\x1b[2J\\x1b[31m123456789012345"},  // ESC
      {"12345%0778%7F", "12345\\x0778\\x7f"},                                    // BEL, DEL
      {"a%09b", "a\\x09b"},                                                      // TAB
      {"%C2%9B31m%C2%85x", "\\u009b31m\\u0085x"},  // C1: CSI and NEL in UTF-8
      {"caf%C3%A9%E2%80%A8", "caf\u00e9\u2028"},   // printable UTF-8 stays as it is
  };
  for (const auto& c : cases) {
    log_->Clear();
    // Sent through the server directly because the request needs its own id header, which should
    // come back in the reply and at the end of the log line.
    auto reply = server_->Send("GET", kPath + c.key, {{"X-Request-Id", "lookup-esc-1"}});
    EXPECT_EQ(reply.status, 404) << c.key;
    EXPECT_EQ(reply.headers.Get("X-Request-Id"), "lookup-esc-1");
    auto lines = log_->Lines();
    ASSERT_EQ(lines.size(), 1u) << c.key;
    // sizeof counts the literal's closing NUL, so one is subtracted: the timestamp and its blank
    // are 20 characters, and the message starts at index 20.
    EXPECT_EQ(lines[0].substr(sizeof "YYYY/MM/DD HH:MM:SS " - 1),
              "Invalid image ID format: " + c.logged + " request_id=lookup-esc-1\n")
        << c.key;
    // The last character is left out because it is the newline that ends the line.
    for (char ch : lines[0].substr(0, lines[0].size() - 1)) {
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
          << c.key << ": a raw control character in " << lines[0];
    }
  }
}

TEST_F(GetImageTest, OnlyOverLongKeysGetFourHundred) {
  // Length is checked before form: 256 digits get past the first check and fail the second with a
  // 404, while 300 letters, wrong in both ways, get the 400.
  struct Case {
    std::string key;
    int status;
  } cases[] = {
      {std::string(256, 'x'), 404},
      {std::string(256, '1'), 404},
      {std::string(257, '1'), 400},
      {std::string(300, 'x'), 400},
  };
  for (const auto& c : cases) {
    auto reply = get(kPath + c.key);
    EXPECT_EQ(reply.status, c.status) << c.key.size();
    EXPECT_EQ(reply.body,
              c.status == 400 ? "input exceeds maximum length of 256 characters\n" : kNotFound);
  }
}

TEST_F(GetImageTest, MissingImagesAndDatabaseFailuresAreNotFound) {
  // Only the thumbnail's URL carries this key, followed by "_thumb": no match.
  Scratch().Query({},
                  "INSERT INTO images (url, thumbnail_url) VALUES ('http://s/portfolio/1.jpg', "
                  "'http://s/portfolio/111111111111111_thumb.jpg')");
  // The key not followed by a dot.
  anImage(std::nullopt, 0, "222222222222222x");
  // The third key is in no URL at all. The three cases must look the same in both the reply and
  // the log.
  for (const std::string key : {"111111111111111", "222222222222222", "333333333333333"}) {
    log_->Clear();
    auto reply = get(kPath + key);
    EXPECT_EQ(reply.status, 404) << key;
    EXPECT_EQ(reply.body, kNotFound);
    EXPECT_EQ(log_->Messages(),
              std::vector<std::string>{"Failed to get image: no rows in result set"});
  }

  // A row that can't be read.
  std::string unreadable = anImage(std::nullopt, 0, "555555555555555");
  // Here the row is found but its NULL element cannot be read, which is still answered with a 404
  // and not a 500.
  Scratch().Query({}, "UPDATE images SET tag_names = ARRAY[NULL] WHERE id = $1", unreadable);
  log_->Clear();
  auto unread = get(kPath + "555555555555555");
  EXPECT_EQ(unread.status, 404);
  EXPECT_EQ(unread.body, kNotFound);
  ASSERT_EQ(log_->Messages().size(), 1u);
  EXPECT_EQ(log_->Messages()[0].rfind("Failed to get image: ", 0), 0u) << log_->Messages()[0];

  // The key has a valid form and an image, so the 404 below can only come from the failed
  // connection.
  anImage(std::nullopt, 0, "444444444444444");
  // From here on requests go to the unreachable database, so this part has to stay last in the
  // test.
  ServeOn(unreachableDatabase());
  log_->Clear();
  auto reply = get(kPath + "444444444444444");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, kNotFound);
  ASSERT_EQ(log_->Messages().size(), 1u);
  EXPECT_EQ(log_->Messages()[0].rfind("Failed to get image: ", 0), 0u) << log_->Messages()[0];
}

TEST_F(GetImageTest, AnEmptyOrMissingParameterIsNotFound) {
  auto reply = get(kPath);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, kNotFound);
  EXPECT_EQ(log_->Messages(), std::vector<std::string>{"Invalid image ID format: "});
  log_->Clear();

  // A route without the parameter reads it as empty.
  http::Request request("GET", "/api/portfolio/images", {}, nullptr);
  http::ResponseWriter w;
  // The handler is called without the server, which would turn the exception into a reply; here
  // its status, text and log line can be checked directly.
  try {
    portfolio::GetImage handler(ScratchPool());
    handler(w, request);
    // Reached only if the handler returns normally, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "the handler replied " << w.Status();
  } catch (const http::StatusError& e) {
    EXPECT_EQ(e.status, 404);
    // The exception's text has no newline, while the reply body ends with one, so it is added
    // before comparing.
    EXPECT_EQ(std::string(e.what()) + "\n", kNotFound);
    EXPECT_EQ(e.logLine, "Invalid image ID format: ");
  }
}

}  // namespace
}  // namespace gallerytest
