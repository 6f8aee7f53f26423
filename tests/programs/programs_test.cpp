// The built programs as an operator runs them: start-up failures, serving, and
// a clean exit on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth/hs256.h"
#include "tests/support/http.h"

namespace {

using namespace std::chrono_literals;

// A child process with a chosen environment and its standard error captured.
class Program {
 public:
  Program(const std::string& name, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env) {
    int err[2], out[2];
    if (pipe(err) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      dup2(out[1], 1);
      close(err[0]);
      close(out[0]);
      std::vector<std::string> envText;
      for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
      std::vector<char*> envp, argv;
      for (auto& e : envText) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::string path = std::string(BUILD_DIR) + "/" + name;
      argv.push_back(path.data());
      std::vector<std::string> argsCopy = args;
      for (auto& a : argsCopy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(err[1]);
    close(out[1]);
    errFd_ = err[0];
    outFd_ = out[0];
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(errFd_);
    close(outFd_);
  }

  // Exit status, or -1 when still running after the timeout.
  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      drain();
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  // Waits until standard error holds the text.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      drain();
      if (err_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void Signal(int sig) { kill(pid_, sig); }
  const std::string& Err() {
    drain();
    return err_;
  }
  const std::string& Out() {
    drain();
    return out_;
  }

 private:
  void drain() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(errFd_, buffer, sizeof buffer)) > 0) err_.append(buffer, n);
    while ((n = read(outFd_, buffer, sizeof buffer)) > 0) out_.append(buffer, n);
  }
  pid_t pid_ = -1;
  int errFd_ = -1, outFd_ = -1;
  bool exited_ = false;
  std::string err_, out_;
};

unsigned short freePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

const std::regex kLogPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(ProgramsTest, BookingsStopsWhenTheDatabaseIsDownOutsideAScratchRun) {
  Program bookings("bookings", {},
                   {{"JWT_SECRET", "program-test-secret"},
                    {"POSTGRES_HOST", "127.0.0.1"},
                    {"POSTGRES_PORT", std::to_string(freePort())},
                    {"POSTGRES_USER", "nobody"},
                    {"POSTGRES_DB", "none"},
                    {"PORT", std::to_string(freePort())}});
  EXPECT_EQ(bookings.Wait(10s), 1);
  std::string err = bookings.Err();
  EXPECT_TRUE(std::regex_search(err, kLogPrefix)) << err;
  EXPECT_NE(err.find(" failed to initialize prod service: db test failed: "), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(ProgramsTest, ScratchRunStartsWithoutADatabaseAndStopsCleanlyOnSIGTERM) {
  unsigned short port = freePort();
  Program bookings("bookings", {"--scratch"},
                   {{"JWT_SECRET", "program-test-secret"},
                    {"POSTGRES_HOST", "127.0.0.1"},
                    {"POSTGRES_PORT", std::to_string(freePort())},
                    {"LISTEN_ADDR", "127.0.0.1"},
                    {"PORT", std::to_string(port)}});
  ASSERT_TRUE(bookings.WaitForLog("listening on http://127.0.0.1:" + std::to_string(port), 10s))
      << bookings.Err();
  std::string raw =
      testsupport::SendRaw(port, "GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 404", 0), 0u) << raw;
  bookings.Signal(SIGTERM);
  EXPECT_EQ(bookings.Wait(10s), 0);
  EXPECT_EQ(bookings.Err().find("program-test-secret"), std::string::npos);
}

TEST(ProgramsTest, ProgramsRefuseToStartWithoutASigningKey) {
  for (const char* name : {"portfolio", "bookings"}) {
    Program program(name, {"--scratch"},
                    {{"POSTGRES_HOST", "127.0.0.1"},
                     {"POSTGRES_PORT", std::to_string(freePort())},
                     {"PORT", std::to_string(freePort())}});
    EXPECT_NE(program.Wait(10s), 0) << name;
    EXPECT_NE(program.Err().find("JWT_SECRET is not set"), std::string::npos) << program.Err();
  }
}

TEST(ProgramsTest, IssueTokenPrintsOneVerifiableToken) {
  Program issue("issue-token", {"user-42", "admin"}, {{"JWT_SECRET", "issue-secret"}});
  ASSERT_EQ(issue.Wait(10s), 0);
  std::string out = issue.Out();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  out.pop_back();
  auto claims = auth::HS256("issue-secret").Verify(out, std::chrono::system_clock::now());
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["user_id"], "user-42");
  EXPECT_EQ((*claims)["role"], "admin");

  Program usage("issue-token", {"only-one"}, {{"JWT_SECRET", "issue-secret"}});
  EXPECT_NE(usage.Wait(10s), 0);
  EXPECT_TRUE(usage.Out().empty());
}

}  // namespace
