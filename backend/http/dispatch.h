#pragma once
// A request from the end of its read to its reply: it waits for a worker in
// the bounded queue and is shed with 503 when the queue is full, when it
// waited queueTimeout or when its deadline passed first; its handler runs with
// the request's context (deadline, cancellation, identifier); what the handler
// throws becomes the reply; and every reply is counted and logged here.
#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "backend/http/asio.h"
#include "backend/http/listener.h"
#include "backend/http/request.h"
#include "backend/http/response.h"
#include "backend/http/router.h"

namespace http {

// What the metrics and the access log name a request by.
struct RequestLabel {
  std::string method = "-";
  std::string routePattern = "-";  // "unmatched" when no route took it
  std::string requestId;
  context::Clock::time_point headerDone = context::Clock::now();
};

// Counts a reply; logs it when it went out. On the connection's loop.
void RecordReply(const Server::Impl& server, const LoopExecutor& loop, const RequestLabel& label,
                 unsigned status, size_t bytes, bool sent);

// The connection a request came on, as its dispatch sees it. Called on the
// connection's loop.
class Replier {
 public:
  virtual ~Replier() = default;
  // The reply; keepConnection false when the request's body was left unread
  // and the connection must close after it.
  virtual void Reply(std::shared_ptr<ResponseWriter> w, bool keepConnection) = 0;
  // The client went away before an answer: nothing is written.
  virtual void Drop() = 0;
};

class Dispatch : public std::enable_shared_from_this<Dispatch> {
 public:
  // The request is in flight from here until it is answered.
  // problemDocuments: the client asked for its errors as problem documents.
  Dispatch(Server::Impl& server, boost::asio::any_io_executor loop,
           std::shared_ptr<Replier> replier, context::Clock::time_point deadline,
           bool problemDocuments);

  // Queues the handler of a matched route, or runs it at once when the route
  // says it never waits.
  void Start(Match match, std::shared_ptr<Request> request);
  // The client went away: the request's context is cancelled.
  void Cancel() { cancel_.request_stop(); }

 private:
  // Whoever moves the request out of Queued answers it: its worker or the
  // queue's timer.
  enum State : int { Queued, Running, Shed };

  void run(const Match& match, Request& request);
  // Runs the route's steps and handler; what they throw becomes the reply.
  std::shared_ptr<ResponseWriter> handle(const Match& match, Request& request);
  void shed(ShedReason reason, bool keepConnection = true);
  void answer(std::shared_ptr<ResponseWriter> w, bool keepConnection);
  void finish();
  // A reply whose errors are written as the client asked.
  std::shared_ptr<ResponseWriter> newReply() const;

  Server::Impl& server_;
  boost::asio::any_io_executor loop_;  // the connection's event loop
  std::shared_ptr<Replier> replier_;
  context::Clock::time_point deadline_;
  bool problemDocuments_;
  std::string requestId_;
  std::stop_source cancel_;
  boost::asio::steady_timer deadlineTimer_;
  boost::asio::steady_timer queueTimer_;
  std::atomic<int> state_{Queued};
  bool finished_ = false;
};

}  // namespace http
