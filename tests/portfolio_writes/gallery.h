#pragma once
// The gallery's write routes over real HTTP, against the scratch database and,
// where a test needs it, the S3-compatible server the test command starts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "backend/auth/token_auth.h"
#include "backend/handlers/portfolio/images.h"
#include "backend/internal/s3/client.h"
#include "tests/s3/fetch.h"
#include "tests/support/database.h"
#include "tests/support/http.h"
#include "tests/support/log.h"
#include "tests/support/routes.h"
#include "tests/support/store.h"

namespace gallery {

struct FilePart {
  std::string field;
  std::string filename;
  std::string bytes;
};

inline constexpr const char* kBoundary = "gallery-test-boundary-7MA4YWxkTrZu0gW";

inline std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& values,
                                 const std::vector<FilePart>& files) {
  std::string body;
  for (const auto& [name, value] : values) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\n\r\n" + value + "\r\n";
  }
  for (const auto& file : files) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            file.field + "\"; filename=\"" + file.filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file.bytes + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

inline std::string MultipartType() {
  return std::string("multipart/form-data; boundary=\"") + kBoundary + "\"";
}

using testsupport::Fetch;

// How many temporary files of upload forms this process holds open.
inline int OpenUploadFiles() {
  int count = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), ::closedir);
  while (dirent* entry = ::readdir(dir.get())) {
    char target[512];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n).find("velmoria-upload-") != std::string::npos) ++count;
  }
  return count;
}

// The gallery routes on a test server; storage not configured unless a test sets it up.
class GalleryTest : public testsupport::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    log_.emplace();
    deps_ = testsupport::GalleryDeps();
    StartServer();
  }

  void TearDown() override {
    server_.reset();
    log_.reset();
    DatabaseTest::TearDown();
  }

  // (Re)starts the server with the routes as configured now.
  void StartServer() {
    server_.reset();
    router_ = std::make_unique<http::Router>();
    portfolio::RegisterRoutes(*router_, deps_);
    server_ = std::make_unique<testsupport::TestServer>(*router_);
  }

  // Serves with the object store of the S3_* settings; false when S3_ENDPOINT is unset.
  bool UseStore() {
    std::optional<s3::Config> config = testsupport::ObjectStoreFromEnv();
    if (!config) return false;
    UseClient(s3::NewClient(*config));
    return true;
  }

  // Serves with this object store client.
  void UseClient(std::shared_ptr<s3::Uploader> client) {
    deps_.Client = std::move(client);
    StartServer();
  }

  static std::string Admin() { return testsupport::BearerFor("admin-1", "admin"); }

  testsupport::Reply Upload(const std::string& body, const std::string& authorization = Admin(),
                            const std::string& contentType = MultipartType()) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", contentType}};
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    return server_->Send("POST", "/api/portfolio/images", headers, body);
  }

  testsupport::Reply Delete(const std::string& id, const std::string& authorization = Admin()) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    return server_->Send("DELETE", "/api/portfolio/images/" + id, headers);
  }

  static int64_t Count(const std::string& sql) {
    return Scratch().Query({}, sql)[0][0].as<int64_t>();
  }

  // The keys the store holds under "portfolio/", from its public listing.
  static std::set<std::string> StoredKeys() {
    std::string listing = testsupport::ObjectStoreFromEnv()->endpoint + "/" + portfolio::kBucket +
                          "?prefix=portfolio/";
    std::set<std::string> keys;
    const std::regex key("<Key>([^<]*)</Key>");
    for (std::string marker;;) {
      auto [status, xml] = Fetch(listing + (marker.empty() ? "" : "&marker=" + marker));
      EXPECT_EQ(status, 200) << xml;
      for (auto it = std::sregex_iterator(xml.begin(), xml.end(), key);
           it != std::sregex_iterator(); ++it) {
        marker = (*it)[1];
        keys.insert(marker);
      }
      if (status != 200 || xml.find("<IsTruncated>true</IsTruncated>") == std::string::npos)
        return keys;
    }
  }

  std::unique_ptr<testsupport::TestServer> server_;
  std::optional<testsupport::CapturedLog> log_;  // while a test runs
  portfolio::Deps deps_;

 private:
  std::unique_ptr<http::Router> router_;
};

// The same, with the store the test command starts.
class GalleryStoreTest : public GalleryTest {
 protected:
  void SetUp() override {
    GalleryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!UseStore()) {
      GTEST_SKIP() << "S3_ENDPOINT is not set: this test needs an S3-compatible server "
                      "(scripts/test starts s3rver)";
    }
  }
};

}  // namespace gallery
