#pragma once
// One connection: reads requests one after another and bounds their framing,
// size and time, hands each to a dispatch, writes the reply (or the stream the
// handler left open), and reads the next request when the connection is kept
// alive. While a request is dispatched, a read on the idle socket notices a
// client going away. Everything here runs on the connection's loop except
// ReadBody, which a handler calls from its worker.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/http/dispatch.h"
#include "backend/http/listener.h"
#include "backend/http/reply.h"
#include "backend/http/stream_channel.h"

namespace http {

// A connection's socket and stream run on its loop's own executor type.
using LoopSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, LoopExecutor>;

class Session : public Replier, public std::enable_shared_from_this<Session> {
 public:
  Session(LoopSocket socket, Server::Impl& server);
  ~Session() override;

  void Start();
  // Closes the connection if it waits for a request (shutdown).
  void CloseIfIdle();
  // Reads body bytes through the connection's loop, for a worker.
  size_t ReadBody(char* buffer, size_t size, size_t limit);

  void Reply(std::shared_ptr<ResponseWriter> w, bool keepConnection) override;
  void Drop() override { close(); }

 private:
  enum class Phase {
    Idle,            // waiting for the next request
    Reading,         // its header, or a body read before the handler runs
    Dispatched,      // waiting for its answer
    Replying,        // writing a whole reply
    Resuming,        // the reply went out; stopping the watch read before the next request
    ReadingThrough,  // reading and dropping the short rest of a body the reply did not need
    Streaming,       // the handler's stream is open, no write pending
    StreamWriting,   // the handler's stream is open, a write pending
    Lingering,       // the last reply went out; dropping what the client still sends
    Closed,
  };
  enum class Body {
    Unread,   // announced, not read yet
    Reading,  // being read
    Done,     // read to its end, or none
  };

  void waitForRequest();
  void readHeader();
  void onHeader(boost::beast::error_code ec, size_t headBytes);
  void readWholeBody(const Match& match);
  void dispatchRequest(Match match, std::unique_ptr<BodySource> body);
  void watchForDisconnect();
  void onWatch(boost::beast::error_code ec, size_t n);
  void refuse(int status, std::string_view message);
  // Error replies of the current request as its client asked (plain text or problem documents).
  void answerErrorsAsAsked(ResponseWriter& w) const;
  void respond(ResponseWriter& w);
  void openStream(ResponseWriter& w);
  void pumpStream();
  bool canReadThroughBody() const;
  void readThroughBody();
  void endConnection();
  void lingerThenClose();
  void discardUntilQuiet();
  void close();

  using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;
  using WholeParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using StreamedParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  boost::beast::basic_stream<boost::asio::ip::tcp, LoopExecutor> stream_;
  Server::Impl& server_;
  Phase phase_ = Phase::Idle;
  Body body_ = Body::Done;
  // A read that notices a client going away is pending; it outlives phases.
  bool watching_ = false;
  // The connection can't carry another request after this reply: the request
  // was refused or its body failed.
  bool closeAfterReply_ = false;
  boost::beast::flat_buffer buffer_;
  // The request being read: its head alone, then one of the bodies.
  std::optional<HeadParser> header_;
  std::optional<WholeParser> whole_;        // body read up front
  std::optional<StreamedParser> streamed_;  // body read by the handler
  bool keepAliveAsked_ = false;
  bool expectsContinue_ = false;  // the client waits for "100 Continue" before its body
  ReplyTo replyTo_;
  RequestLabel label_;
  context::Clock::time_point deadline_;
  std::weak_ptr<Dispatch> dispatch_;
  WireReply reply_;  // while it is written
  // The stream the handler left open; the connection ends with it.
  std::shared_ptr<StreamChannel> channel_;
  std::string streamHead_;  // until the first write takes it
  unsigned streamStatus_ = 0;
  size_t streamBytes_ = 0;  // body bytes written, for the access log
  size_t lingered_ = 0;     // bytes dropped while closing
  std::string discarded_;   // where the rest of an unneeded body is read to
};

}  // namespace http
