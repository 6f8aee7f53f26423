#include "backend/handlers/bookings/notification_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <pqxx/pqxx>
#include <system_error>
#include <vector>

#include "backend/db/pool.h"
#include "backend/db/read.h"
#include "backend/handlers/bookings/notification_events.h"
#include "backend/handlers/bookings/store/sql.h"
#include "backend/logger/logger.h"

namespace bookings {
namespace {

using Clock = std::chrono::steady_clock;

// The listening session's statements are short reads by id.
constexpr std::chrono::seconds kStatementTimeout{5};
// At start, ids missing this far below the highest may still commit.
constexpr int64_t kStartWindow = 256;
// Rows read by one statement; a longer backlog (after an outage) takes several.
constexpr int64_t kFetchPage = 500;
// The wait before trying the database again doubles from the first to the longest.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLongestRetry{10000};

// The server's messages end with a line break and may carry more lines.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// One connection that listens; dropped whole on any failure.
class NotificationListener::Session {
 public:
  Session(const std::string& connectionString, NotificationFeed& feed)
      : connection_(db::WithSessionOptions(connectionString, kStatementTimeout)),
        receiver_(connection_, sql::kNotificationChannel),
        feed_(feed) {
    // Listening before reading: whatever commits after the read is notified.
    if (!feed_.WaitBegun(std::chrono::milliseconds(0))) begin();
    Fetch();
  }

  int Socket() const { return connection_.sock(); }

  // Takes what the session received; true when something was notified.
  bool Notified() {
    if (!connection_.is_open()) throw pqxx::broken_connection("the listening session closed");
    receiver_.received = 0;
    connection_.get_notifs();
    return receiver_.received > 0;
  }

  // Reads and publishes everything committed since the last read.
  void Fetch() {
    for (;;) {
      const int64_t highest = feed_.Highest();
      const std::string missing = db::IntArrayLiteral(feed_.Missing());
      std::vector<NotificationEvent> events;
      {
        pqxx::nontransaction tx(connection_);
        events = NotificationEvents(
            tx.exec_params(sql::kNotificationsSince, highest, missing, kFetchPage));
      }
      feed_.Publish(events);
      if (static_cast<int64_t>(events.size()) < kFetchPage) return;
    }
  }

 private:
  // Counts the notifications of the channel; their payload (the id) is not needed, as every
  // fetch reads all that committed. Nested here rather than in the file's anonymous namespace:
  // in a unity batch this file is an included one, where g++ warns of a class whose field has
  // a type of internal linkage (-Wsubobject-linkage).
  class Receiver final : public pqxx::notification_receiver {
   public:
    using pqxx::notification_receiver::notification_receiver;
    void operator()(const std::string&, int) override { ++received; }
    int received = 0;
  };

  void begin() {
    std::vector<int64_t> present;
    {
      pqxx::nontransaction tx(connection_);
      for (const auto& row : tx.exec_params(sql::kRecentNotificationIDs, kStartWindow)) {
        present.push_back(row["id"].as<int64_t>());
      }
    }
    feed_.Begin(present, kStartWindow);
  }

  // A session of its own, not one of the pool's: LISTEN holds its server session for as long
  // as it listens, and its statements run on it, outside the pool's units of work.
  pqxx::connection connection_;
  Receiver receiver_;
  NotificationFeed& feed_;
};

NotificationListener::NotificationListener(std::string connectionString,
                                           std::shared_ptr<NotificationFeed> feed,
                                           std::chrono::milliseconds keepAlive)
    : connectionString_(std::move(connectionString)),
      feed_(std::move(feed)),
      keepAlive_(keepAlive) {}

NotificationListener::~NotificationListener() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  thread_.join();
  close(wake_);
}

void NotificationListener::Start() {
  std::call_once(started_, [this] {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
  });
}

bool NotificationListener::sleepUntil(Clock::time_point until) {
  pollfd wake{wake_, POLLIN, 0};
  while (!stopping_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return true;
    poll(&wake, 1, static_cast<int>(left.count()));
  }
  return false;
}

void NotificationListener::run() {
  std::unique_ptr<Session> session;
  std::chrono::milliseconds retry = kFirstRetry;
  Clock::time_point nextTry = Clock::now();
  Clock::time_point nextKeepAlive = Clock::now() + keepAlive_;
  while (!stopping_) {
    try {  // the listening thread outlives any failure: it logs, waits and connects again
      if (!session && Clock::now() >= nextTry) {
        session = std::make_unique<Session>(connectionString_, *feed_);
        if (retry != kFirstRetry) logger::Printf("Listening for notifications again");
        retry = kFirstRetry;
      }
      if (session) {
        // Notifications that came in during the last statement wait in the session.
        while (session->Notified()) session->Fetch();
      }
      if (Clock::now() >= nextKeepAlive) {
        feed_->KeepAlive();
        // A read now and then also finds a session that broke without a word.
        if (session) session->Fetch();
        nextKeepAlive = Clock::now() + keepAlive_;
      }
    } catch (const std::exception& e) {
      logger::Printf("Failed to listen for notifications: %s", oneLine(e.what()).c_str());
      session.reset();
      nextTry = Clock::now() + retry;
      retry = std::min(retry * 2, kLongestRetry);
    }
    if (!session) {
      if (!sleepUntil(std::min(nextTry, nextKeepAlive))) break;
      continue;
    }
    pollfd fds[2] = {{session->Socket(), POLLIN, 0}, {wake_, POLLIN, 0}};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(nextKeepAlive - Clock::now());
    poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
  }
}

}  // namespace bookings
