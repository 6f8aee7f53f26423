#include "backend/http/dispatch.h"

#include "backend/http/access_log.h"
#include "backend/http/stream_channel.h"
#include "backend/logger/logger.h"

namespace http {

namespace asio = boost::asio;

void RecordReply(const Server::Impl& server, const LoopExecutor& loop, const RequestLabel& label,
                 unsigned status, size_t bytes, bool sent) {
  auto took = context::Clock::now() - label.headerDone;
  server.options.metrics->Replied(label.method, label.routePattern, status, took);
  if (sent && server.options.accessLog) LogAccess(loop, label, status, took, bytes);
}

Dispatch::Dispatch(Server::Impl& server, asio::any_io_executor loop,
                   std::shared_ptr<Replier> replier, context::Clock::time_point deadline,
                   bool problemDocuments)
    : server_(server),
      loop_(loop),
      replier_(std::move(replier)),
      deadline_(deadline),
      problemDocuments_(problemDocuments),
      deadlineTimer_(loop),
      queueTimer_(loop) {
  server_.requestStarted();
}

void Dispatch::Start(Match match, std::shared_ptr<Request> request) {
  requestId_ = request->Ctx().requestId;
  request->Ctx().deadline = deadline_;
  request->Ctx().stop = cancel_.get_token();
  if (match.route->options.runsOnIoThread) {
    state_.store(Running);
    return answer(handle(match, *request), true);
  }
  deadlineTimer_.expires_at(deadline_);
  deadlineTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->cancel_.request_stop();
  });

  bool queued = server_.workers->TrySubmit(
      [self = shared_from_this(), request, match] { self->run(match, *request); });
  if (!queued) {
    state_.store(Shed);
    return shed(ShedReason::QueueFull, false);
  }
  auto queueEnd = context::Clock::now() + server_.options.queueTimeout;
  auto reason = queueEnd < deadline_ ? ShedReason::QueueWait : ShedReason::Deadline;
  queueTimer_.expires_at(std::min(queueEnd, deadline_));
  queueTimer_.async_wait([self = shared_from_this(), reason](boost::system::error_code ec) {
    int queued = Queued;
    if (!ec && self->state_.compare_exchange_strong(queued, Shed)) self->shed(reason);
  });
}

// On a worker.
void Dispatch::run(const Match& match, Request& request) {
  int queued = Queued;
  if (!state_.compare_exchange_strong(queued, Running)) return;  // already answered
  if (request.Ctx().Done()) {
    return asio::post(loop_, [self = shared_from_this()] { self->shed(ShedReason::Deadline); });
  }
  auto w = handle(match, request);
  asio::post(loop_, [self = shared_from_this(), w] { self->answer(w, true); });
}

std::shared_ptr<ResponseWriter> Dispatch::handle(const Match& match, Request& request) {
  auto w = newReply();
  // A stream the handler opened has begun its reply: a failure after it ends
  // the stream with what was sent.
  auto fail = [&w](int status, std::string_view message) {
    if (w->Stream()) return w->Stream()->Close();
    Error(*w, status, message);
  };
  // Whatever the handler, and the failure it ends with, logs names its request.
  logger::RequestScope logged(request.Ctx().requestId);
  try {
    server_.router.Serve(match, *w, request);
  } catch (const StatusError& e) {
    if (!e.logLine.empty()) logger::Printf("%s", e.logLine.c_str());
    fail(e.status, e.what());
  } catch (const BodyTooLarge&) {
    fail(413, "Request body too large");
  } catch (const std::exception& e) {
    logger::Printf("Failed to handle %s %s: %s", request.Method().c_str(), request.Path().c_str(),
                   e.what());
    fail(500, kInternalServerError);
  }
  return w;
}

// A request that waited too long for a worker, or whose time ran out before
// its handler could start, is answered without running it; one whose client
// has gone is not answered at all.
void Dispatch::shed(ShedReason reason, bool keepConnection) {
  if (cancel_.stop_requested() && context::Clock::now() < deadline_) {
    finish();
    return replier_->Drop();
  }
  server_.options.metrics->Shed(reason);
  auto w = newReply();
  w->Header().Set("Retry-After", "1");
  Error(*w, 503, "Service Unavailable");
  answer(w, keepConnection);
}

void Dispatch::answer(std::shared_ptr<ResponseWriter> w, bool keepConnection) {
  finish();
  replier_->Reply(std::move(w), keepConnection);
}

std::shared_ptr<ResponseWriter> Dispatch::newReply() const {
  auto w = std::make_shared<ResponseWriter>();
  if (problemDocuments_) w->AnswerErrorsAsProblems(requestId_);
  return w;
}

// Answered: the timers stop and the request is no longer in flight.
void Dispatch::finish() {
  if (finished_) return;
  finished_ = true;
  deadlineTimer_.cancel();
  queueTimer_.cancel();
  server_.requestFinished();
}

}  // namespace http
