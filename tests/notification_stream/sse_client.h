#pragma once
// A small Server-Sent Events client for the tests: one GET on a connection of its own, the
// reply's head, then the chunked body read as it comes and split into events and comments.
// What it received is recorded as an exchange (tests/support/exchanges.h) when it goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/exchanges.h"

namespace notificationstream {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

// One block of the stream: an event, or a comment line (comment set, the rest empty).
struct Event {
  std::string id;
  std::string event;
  std::string data;
  std::string comment;
};

class SseClient {
 public:
  SseClient(unsigned short port, Headers headers,
            const std::string& target = "/api/admin/notifications/stream")
      : target_(target), headers_(std::move(headers)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("can't connect to port " + std::to_string(port));
    }
    std::string request = "GET " + target_ + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : headers_) request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("can't send the request");
    }
  }
  ~SseClient() {
    record();
    if (fd_ >= 0) close(fd_);
  }
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  // The reply's status (0 when no head came in time); its headers after.
  int Status(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto until = Clock::now() + wait;
    while (!headRead_ && fill(until)) parseHead();
    return status_;
  }
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : replyHeaders_) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return "";
  }
  // The body of a reply that is not a stream (read to its end).
  std::string Body(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto until = Clock::now() + wait;
    if (Status(wait) == 0) return "";
    parseBody();
    while (!finished_ && fill(until)) parseBody();
    return body_;
  }

  // The next block, or nullopt when none came in time or the stream ended.
  std::optional<Event> Next(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    for (;;) {
      if (Status(wait) != 0) parseBody();
      if (auto event = takeBlock()) return event;
      if (finished_ || closed_ || !fill(until)) return std::nullopt;
    }
  }
  // The next event that is no comment.
  std::optional<Event> NextEvent(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      auto block = Next(std::max(left, std::chrono::milliseconds(0)));
      if (!block || block->comment.empty()) return block;
    }
  }
  // Whether the stream ended in order (the last chunk) and the server then closed the
  // connection, within wait; the events before it stay readable with Next.
  bool EndsCleanly(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    if (Status(wait) == 0) return false;
    parseBody();
    while (!closed_ && fill(until)) parseBody();
    parseBody();
    return finished_ && closed_;
  }
  bool Closed() const { return closed_; }
  // Closes the connection, as a client that goes away.
  void HangUp() {
    record();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // Reads what is there, waiting until the time at most; false on a timeout or the end.
  bool fill(Clock::time_point until) {
    if (fd_ < 0 || closed_) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd readable{fd_, POLLIN, 0};
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[16384];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    raw_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  void parseHead() {
    size_t end = raw_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    std::string head = raw_.substr(0, end);
    raw_.erase(0, end + 4);
    headRead_ = true;
    size_t line = head.find("\r\n");
    std::string statusLine = head.substr(0, line);
    status_ = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    while (line != std::string::npos) {
      size_t next = head.find("\r\n", line + 2);
      std::string field = head.substr(line + 2, next == std::string::npos ? next : next - line - 2);
      size_t colon = field.find(':');
      if (colon != std::string::npos) {
        size_t value = field.find_first_not_of(' ', colon + 1);
        replyHeaders_.emplace_back(field.substr(0, colon),
                                   value == std::string::npos ? "" : field.substr(value));
      }
      line = next;
    }
    std::string length = Header("Content-Length");
    if (!length.empty()) contentLength_ = std::stoul(length);
    chunked_ = Header("Transfer-Encoding") == "chunked";
  }

  // Moves the body's bytes from raw_ to body_ and stream_.
  void parseBody() {
    if (!chunked_) {
      size_t take =
          contentLength_ ? std::min(*contentLength_ - body_.size(), raw_.size()) : raw_.size();
      body_ += raw_.substr(0, take);
      stream_ += raw_.substr(0, take);
      raw_.erase(0, take);
      if ((contentLength_ && body_.size() == *contentLength_) || closed_) finished_ = true;
      return;
    }
    while (!finished_) {
      size_t line = raw_.find("\r\n");
      if (line == std::string::npos) return;
      size_t size = std::stoul(raw_.substr(0, line), nullptr, 16);
      if (raw_.size() < line + 2 + size + 2) return;
      body_ += raw_.substr(line + 2, size);
      stream_ += raw_.substr(line + 2, size);
      raw_.erase(0, line + 2 + size + 2);
      if (size == 0) finished_ = true;
    }
  }

  std::optional<Event> takeBlock() {
    size_t end = stream_.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    std::string block = stream_.substr(0, end);
    stream_.erase(0, end + 2);
    Event event;
    size_t start = 0;
    while (start <= block.size()) {
      size_t next = block.find('\n', start);
      std::string line = block.substr(start, next == std::string::npos ? next : next - start);
      if (line.rfind(": ", 0) == 0) event.comment = line.substr(2);
      if (line.rfind("id: ", 0) == 0) event.id = line.substr(4);
      if (line.rfind("event: ", 0) == 0) event.event = line.substr(7);
      if (line.rfind("data: ", 0) == 0) event.data = line.substr(6);
      if (next == std::string::npos) break;
      start = next + 1;
    }
    return event;
  }

  // The exchange as far as whole blocks went.
  void record() {
    if (recorded_ || status_ == 0) return;
    recorded_ = true;
    http::Headers headers;
    for (const auto& [name, value] : replyHeaders_) headers.Add(name, value);
    std::string body = body_;
    if (chunked_)
      body = body.substr(0, body.rfind("\n\n") == std::string::npos ? 0 : body.rfind("\n\n") + 2);
    testsupport::RecordExchange("GET", target_, headers_, "",
                                testsupport::Reply{status_, headers, body});
  }

  std::string target_;
  Headers headers_;
  int fd_ = -1;
  std::string raw_;     // received and not yet parsed
  std::string body_;    // the whole body so far
  std::string stream_;  // the body not yet split into blocks
  bool headRead_ = false, chunked_ = false, finished_ = false, closed_ = false;
  bool recorded_ = false;
  int status_ = 0;
  Headers replyHeaders_;
  std::optional<size_t> contentLength_;
};

}  // namespace notificationstream
