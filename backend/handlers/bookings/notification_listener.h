#pragma once
// The one listening session of a program instance: a thread of its own, outside the request
// pool, that LISTENs on the channel the schema's trigger on admin_notifications notifies. On a
// notification it reads every row after the highest id delivered (and the ids still missing
// below it) in one statement, whoever committed them and however many, and hands them to the
// feed, which sends them to every open stream. It also paces the feed's keep-alive comments.
// When the database goes away it tries again with a growing wait, and reads what it missed
// by id once it is back.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backend/handlers/bookings/notification_feed.h"

namespace bookings {

class NotificationListener {
 public:
  // How often an open stream gets a comment line when nothing else is sent.
  static constexpr std::chrono::seconds kKeepAliveInterval{15};

  NotificationListener(std::string connectionString, std::shared_ptr<NotificationFeed> feed,
                       std::chrono::milliseconds keepAlive = kKeepAliveInterval);
  // Stops the thread and closes the session.
  ~NotificationListener();
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

  // Starts the thread unless it runs: an instance listens once a stream is asked for.
  void Start();

 private:
  class Session;
  void run();
  // Sleeps until the time or a stop; false on a stop.
  bool sleepUntil(std::chrono::steady_clock::time_point until);

  const std::string connectionString_;
  const std::shared_ptr<NotificationFeed> feed_;
  const std::chrono::milliseconds keepAlive_;
  std::once_flag started_;
  std::atomic<bool> stopping_{false};
  int wake_ = -1;  // an eventfd written to stop the thread
  std::thread thread_;
};

}  // namespace bookings
