// A program out of descriptors, or at its connection cap, waits without
// spinning and serves the connections waiting in its backlog once others close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/program.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testsupport::FreePort;
using testsupport::Program;

// The processor time a process has used so far (user and system).
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command's name: state is the 3rd, utime the 14th, stime the 15th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// A client that sent one request on a connection it keeps open.
struct Client {
  explicit Client(asio::io_context& ioc, unsigned short port) : socket(ioc) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(std::string("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")));
    socket.non_blocking(true);
  }
  // Whether the reply has arrived by now.
  bool Answered() {
    char chunk[1024];
    boost::system::error_code ec;
    size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (!ec) reply.append(chunk, n);
    return reply.rfind("HTTP/1.1 200", 0) == 0;
  }
  tcp::socket socket;
  std::string reply;
};

size_t countAnswered(std::vector<std::unique_ptr<Client>>& clients) {
  size_t answered = 0;
  for (auto& client : clients) answered += client->Answered();
  return answered;
}

// Waits, reading the program's log meanwhile: a program blocked on a full log
// pipe would look idle.
void waitReadingLog(Program& program, std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    program.Err();
    std::this_thread::sleep_for(10ms);
  }
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ConnectionLimitsTest, AnExhaustedProgramWaitsIdleAndServesAgainOnceConnectionsClose) {
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;  // runs the program with a lowered limit
    std::string maxConnections;
    std::string logLine;
    std::optional<size_t> served;  // connections served while exhausted, when known
  } cases[] = {
      {"64 descriptors",
       {"/usr/bin/prlimit", "--nofile=64:64"},
       "100000",
       "Failed to accept a connection: Too many open files",
       std::nullopt},
      {"MAX_CONNECTIONS=5", {}, "5", "Not accepting connections: 5 open", 5},
  };
  const size_t clientCount = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned short port = FreePort();
    std::vector<std::string> args(c.wrapper.begin() + (c.wrapper.empty() ? 0 : 1), c.wrapper.end());
    if (!c.wrapper.empty()) args.push_back(std::string(BUILD_DIR) + "/bookings");
    args.push_back("--scratch");
    Program program(c.wrapper.empty() ? "bookings" : c.wrapper.front(), args,
                    {{"JWT_SECRET", "program-test-secret"},
                     {"POSTGRES_HOST", "127.0.0.1"},
                     {"POSTGRES_PORT", std::to_string(FreePort())},
                     {"LISTEN_ADDR", "127.0.0.1"},
                     {"PORT", std::to_string(port)},
                     {"ACCESS_LOG", "off"},
                     {"MAX_CONNECTIONS", c.maxConnections}});
    ASSERT_TRUE(program.WaitForLog("listening on http://127.0.0.1:" + std::to_string(port), 10s))
        << program.Err();

    asio::io_context ioc;
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t i = 0; i < clientCount; ++i) clients.push_back(std::make_unique<Client>(ioc, port));
    waitReadingLog(program, 1s);
    size_t served = countAnswered(clients);
    if (c.served) {
      EXPECT_EQ(served, *c.served) << "connections served at the cap";
    } else {
      EXPECT_GT(served, 0u) << "no connection served at all";
      EXPECT_LT(served, clientCount) << "the descriptor limit was never reached";
    }

    auto before = cpuTime(program.Pid());
    waitReadingLog(program, 2s);
    auto used = cpuTime(program.Pid()) - before;
    EXPECT_LT(used, 50ms) << "processor time used in 2 s while exhausted";

    // The served clients leave; those waiting in the backlog are served.
    std::vector<std::unique_ptr<Client>> waiting;
    for (auto& client : clients) {
      if (!client->Answered()) waiting.push_back(std::move(client));
    }
    clients.clear();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    size_t answered = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      answered = countAnswered(waiting);
      if (answered >= std::min(waiting.size(), served)) break;
      waitReadingLog(program, 20ms);
    }
    EXPECT_GE(answered, std::min(waiting.size(), served))
        << "connections waiting in the backlog served once the others closed";
    EXPECT_EQ(occurrences(program.Err(), c.logLine), 1u) << program.Err();
  }
}

}  // namespace
