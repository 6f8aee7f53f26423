// The storage client against the real S3-compatible server (s3rver) that the
// test command starts, and against a peer that never answers.
#include "backend/internal/s3/client.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "backend/config/portfolio_settings.h"
#include "tests/s3/fetch.h"
#include "tests/support/store.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Fetch;

// The bucket must exist in the test store. The expected URLs further down spell its name out, so
// they change with it.
constexpr const char* kBucket = "velmoria";

// A key of its own for each use, so that runs never see each other's objects.
std::string uniqueKey(const std::string& name) {
  // The process id keeps parallel runs apart, the clock keeps apart runs that get the same id, and
  // the counter separates calls within one clock tick. It is atomic because tests may use threads.
  static std::atomic<int> counter{0};
  return "client-test/" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(counter++) + "/" + name;
}

void upload(s3::Uploader& client, const std::string& key, const std::string& bytes,
            const std::string& bucket = kBucket) {
  std::istringstream body(bytes);
  client.UploadObject({}, bucket, key, body);
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<s3::Config> config = testsupport::ObjectStoreFromEnv();
    if (!config) {
      // GTEST_SKIP returns from SetUp and the test body is then not run, so no body sees a null
      // client_.
      GTEST_SKIP() << "S3_ENDPOINT is not set: this test needs an S3-compatible server "
                      "(scripts/test starts s3rver)";
    }
    config_ = *config;
    client_ = s3::NewClient(config_);
  }

  s3::Config config_;
  std::shared_ptr<s3::Uploader> client_;
};

TEST_F(StoreTest, StoresLooksUpServesAndDeletesAnObject) {
  // The space, the plus sign, the accented letter and the slash each have to come through both the
  // signed request and the public URL unchanged in meaning.
  std::string key = uniqueKey("a b+é/photo.jpg");
  std::string bytes = "\xFF\xD8\xFF\xE0 not really a JPEG, but it starts like one";
  // Zero bytes are added by count, since a literal would end at its first zero. They show that the
  // body is handled by length and not as a C string.
  bytes += std::string(3, '\0');

  upload(*client_, key, bytes);

  std::optional<s3::ObjectInfo> info = client_->HeadObject({}, kBucket, key);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, static_cast<int64_t>(bytes.size()));
  // The upload call names no content type, so this one has to be worked out on the way to the
  // store.
  EXPECT_EQ(info->contentType, "image/jpeg");
  EXPECT_FALSE(info->etag.empty());

  std::string url = client_->GetObjectURL({}, kBucket, key);
  EXPECT_NE(url.find("/photo.jpg"), std::string::npos) << url;
  // Fetch sends a bare GET without credentials, so a 200 shows that the URL alone is enough to
  // read the object.
  auto [status, served] = Fetch(url);
  EXPECT_EQ(status, 200) << url;
  EXPECT_EQ(served, bytes);

  client_->DeleteObject({}, kBucket, key);
  // A missing object is an empty optional and not an exception, unlike the failures tested below.
  EXPECT_FALSE(client_->HeadObject({}, kBucket, key));
  EXPECT_EQ(Fetch(url).first, 404);
  EXPECT_NO_THROW(client_->DeleteObject({}, kBucket, key)) << "deleting what is gone succeeds";
}

TEST_F(StoreTest, ReplacesAnObjectStoredUnderTheSameKey) {
  std::string key = uniqueKey("twice.bin");
  upload(*client_, key, "first version");
  upload(*client_, key, "second");
  // The second body is shorter than the first, 6 bytes against 13, so any remainder of the old
  // object would show in this comparison.
  EXPECT_EQ(Fetch(client_->GetObjectURL({}, kBucket, key)).second, "second");
  EXPECT_EQ(client_->HeadObject({}, kBucket, key)->contentType, "application/octet-stream");
  client_->DeleteObject({}, kBucket, key);
}

// s3rver checks the access key but not Signature Version 4 signatures; the
// signer is proven by the published vectors (sigv4_test.cpp).
TEST_F(StoreTest, FailuresCarryTheStoresStatusAndCode) {
  // What each operation fails with.
  auto failure = [](auto call) {
    try {
      call();
    } catch (const s3::Error& e) {
      // Returns a copy, because the caught exception ends with its handler.
      return e;
    }
    // Reached only when nothing was thrown. The lambda must return a value, so ASSERT macros
    // cannot be used here; the blank error then fails the caller's comparisons as well.
    ADD_FAILURE() << "the call succeeded";
    return s3::Error("", 0, "", "");
  };

  s3::Config stranger = config_;
  // Only the key id is changed. The secret stays the real one, so the check that the message does
  // not contain it means something.
  stranger.accessKeyId = "NOBODY";
  auto strangersClient = s3::NewClient(stranger);
  s3::Error refused = failure([&] { upload(*strangersClient, uniqueKey("refused.bin"), "bytes"); });
  EXPECT_EQ(refused.status, 403) << refused.what();
  EXPECT_EQ(refused.code, "InvalidAccessKeyId");
  EXPECT_EQ(std::string(refused.what()).find(config_.secretAccessKey), std::string::npos);

  s3::Error missing =
      failure([&] { upload(*client_, "no-such-bucket", "bytes", "no-such-bucket"); });
  EXPECT_EQ(missing.status, 404) << missing.what();
  EXPECT_EQ(missing.code, "NoSuchBucket");
  // The message names the bucket and then the key, and here both have the same text, hence the
  // doubled name.
  EXPECT_NE(std::string(missing.what())
                .find("PUT no-such-bucket/no-such-bucket: status 404, NoSuchBucket: "),
            std::string::npos)
      << missing.what();
}

TEST_F(StoreTest, ServesManyThreadsAtOnce) {
  constexpr int kThreads = 8, kEach = 6;
  // s3rver keeps objects as files and, after a delete, removes the folders the
  // key leaves empty; concurrent deletes race on that clean-up and answer 500.
  // All keys share one folder that holds an object until the end, so the race
  // (a trait of the test server, not of S3) cannot happen here.
  std::string folder = uniqueKey("");
  // uniqueKey("") ends in a slash, so a name can be appended to folder directly.
  std::string keeper = folder + "keeper";
  upload(*client_, keeper, "keeps the folder");
  std::vector<std::string> keys;
  for (int i = 0; i < kThreads * kEach; ++i) keys.push_back(folder + "object-" + std::to_string(i));
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  // Splits the 48 indices evenly: thread t takes kEach of them from t * kEach, so thread 2 handles
  // 12 to 17. All threads are joined before it returns, so failures can then be read without the
  // mutex.
  auto run = [&](auto step) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it. The rest may be references, since run()
      // outlives its threads.
      threads.emplace_back([&, t] {
        for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
          // An exception that left a thread's function would end the whole program, so it is
          // recorded and reported by the main thread.
          try {
            step(i);
          } catch (const std::exception& error) {
            std::lock_guard lock(failuresMutex);
            failures.push_back(error.what());
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };

  // Each object has its own size, so a mix-up between threads shows in the HeadObject check.
  // Object 47 is 1047 times 'v', as 47 % 26 is 21.
  run([&](int i) { upload(*client_, keys[i], std::string(1000 + i, 'a' + i % 26)); });
  ASSERT_THAT(failures, testing::IsEmpty());
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto info = client_->HeadObject({}, kBucket, keys[i]);
    ASSERT_TRUE(info) << keys[i];
    EXPECT_EQ(info->size, 1000 + i);
  }
  run([&](int i) { client_->DeleteObject({}, kBucket, keys[i]); });
  EXPECT_THAT(failures, testing::IsEmpty());
  for (const auto& key : keys) EXPECT_FALSE(client_->HeadObject({}, kBucket, key)) << key;
  client_->DeleteObject({}, kBucket, keeper);
}

// A peer that takes connections (into the kernel's backlog) and never answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    // The zeroed address asked bind for port 0, which lets the kernel pick a free one; getsockname
    // writes the chosen port back into address.
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }

  // A store configuration that points at the peer.
  s3::Config Store() const {
    s3::Config config;
    config.endpoint = "http://127.0.0.1:" + std::to_string(port_);
    // The credentials only need to be non-empty, since NewClient refuses an empty access key and
    // this peer never checks them.
    config.accessKeyId = "key";
    config.secretAccessKey = "secret";
    return config;
  }

 private:
  int fd_;
  unsigned short port_;
};

TEST(StoreTimeouts, ACallEndsAtTheRequestTimeoutTheDeadlineOrAStop) {
  SilentPeer peer;
  s3::Config config = peer.Store();
  config.requestTimeout = 300ms;
  auto client = s3::NewClient(config);

  std::stop_source stopped;
  // Stopped before any call starts, so the last case tests a stop that is already there. The next
  // test covers one that arrives midway.
  stopped.request_stop();
  struct Case {
    const char* what;
    // Counted from the start of the call. The 100 ms deadline comes before the 300 ms request
    // timeout and gives the same code, while -1 ms has passed before the call and gives a code of
    // its own.
    std::optional<std::chrono::milliseconds> deadlineIn;
    std::stop_token stop;
    const char* code;
  } cases[] = {
      {"request timeout", std::nullopt, {}, "Timeout"},
      {"deadline", 100ms, {}, "Timeout"},
      {"deadline passed", -1ms, {}, "DeadlineExceeded"},
      {"stop requested", std::nullopt, stopped.get_token(), "Canceled"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    s3::Context ctx;
    ctx.stop = c.stop;
    if (c.deadlineIn) ctx.deadline = start + *c.deadlineIn;
    try {
      client->DeleteObject(ctx, kBucket, "key");
      ADD_FAILURE() << c.what << ": the call succeeded";
    } catch (const s3::Error& e) {
      // Status 0 marks a failure without any HTTP reply; the code alone tells the causes apart.
      EXPECT_EQ(e.status, 0) << c.what;
      EXPECT_EQ(e.code, c.code) << c.what << ": " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.what;
  }
}

TEST(StoreTimeouts, AStopRequestedDuringACallEndsIt) {
  SilentPeer peer;
  auto client = s3::NewClient(peer.Store());

  std::stop_source stop;
  std::thread stopper([&] {
    // Gives the call time to connect and start waiting, so the stop reaches it midway.
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  s3::Context ctx;
  ctx.stop = stop.get_token();
  try {
    client->DeleteObject(ctx, kBucket, "key");
    ADD_FAILURE() << "the call succeeded";
  } catch (const s3::Error& e) {
    EXPECT_EQ(e.code, "Canceled") << e.what();
  }
  // Must come before the end of the test, because destroying a thread that is still joinable
  // terminates the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(StoreConfiguration, RefusesAnUnusableEndpointOrMissingCredentials) {
  // The first four cases spoil the endpoint and keep a usable key: wrong scheme, no scheme, no
  // host, a user name. The last has a good endpoint, so only its empty key can be the reason for
  // the refusal.
  struct Case {
    const char* endpoint;
    const char* accessKey;
  } cases[] = {
      {"ftp://127.0.0.1:9000", "key"},       {"127.0.0.1:9000", "key"},     {"http://", "key"},
      {"http://user@127.0.0.1:9000", "key"}, {"http://127.0.0.1:9000", ""},
  };
  for (const auto& c : cases) {
    s3::Config config;
    config.endpoint = c.endpoint;
    config.accessKeyId = c.accessKey;
    config.secretAccessKey = "secret";
    EXPECT_THROW(s3::NewClient(config), std::invalid_argument) << c.endpoint;
  }
}

TEST(StoreConfiguration, ObjectUrlsStartWithThePublicBaseAndEncodeTheKey) {
  s3::Config config;
  config.accessKeyId = "key";
  config.secretAccessKey = "secret";
  // Without a public URL the address is endpoint, bucket, key. With one, the bucket is left out. A
  // trailing slash on either base does not double, and a space in the key becomes %20 while its
  // slashes stay.
  struct Case {
    const char* endpoint;
    const char* publicURL;
    const char* key;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:9000", "", "portfolio/1.jpg",
       "http://127.0.0.1:9000/velmoria/portfolio/1.jpg"},
      {"http://127.0.0.1:9000/", "", "portfolio/1 a.jpg",
       "http://127.0.0.1:9000/velmoria/portfolio/1%20a.jpg"},
      {"https://store.example/s3", "", "portfolio/1.jpg",
       "https://store.example/s3/velmoria/portfolio/1.jpg"},
      {"http://127.0.0.1:9000", "https://cdn.example/gallery/", "portfolio/1_thumb.png",
       "https://cdn.example/gallery/portfolio/1_thumb.png"},
  };
  for (const auto& c : cases) {
    config.endpoint = c.endpoint;
    config.publicURL = c.publicURL;
    EXPECT_EQ(s3::NewClient(config)->GetObjectURL({}, kBucket, c.key), c.url);
  }
}

TEST(StoreConfiguration, ComesFromTheSettingsOnlyWhenAnEndpointIsSet) {
  // An empty endpoint counts as none, even when another store setting is present.
  config::Reader none(config::Values({{"S3_ENDPOINT", ""}, {"S3_REGION", "eu-west-2"}}));
  EXPECT_FALSE(config::ReadObjectStore(none)) << "no store without an endpoint";
  config::Reader reader(config::Values(
      {{"S3_ENDPOINT", "http://127.0.0.1:9000"}, {"S3_REQUEST_TIMEOUT_MS", "2500"}}));
  std::optional<s3::Config> config = config::ReadObjectStore(reader);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(config->region, "us-east-1");
  EXPECT_EQ(config->publicURL, "");
  EXPECT_EQ(config->requestTimeout, 2500ms);
  EXPECT_EQ(config->connectTimeout, 5000ms) << "the default connect timeout";
  // Leaving out the credentials and the other store settings is not reported as a fault by the
  // reader.
  EXPECT_TRUE(reader.Faults().empty());
}

}  // namespace
