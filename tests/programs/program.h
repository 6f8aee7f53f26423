/*
 * Starts a built program, or a command given by absolute path, as a child process and lets a test
 * watch its output, signal it and collect its exit status. Both output streams come through
 * non-blocking pipes into strings that grow for the object's lifetime. The pipes are emptied only
 * when a test waits or asks for the output, so a test that does neither for long can leave a
 * talkative child blocked on a full pipe. A port for the child to listen on is picked beforehand
 * and passed in through its environment.
 */
#pragma once
// The built programs run as an operator runs them: a child process with a
// chosen environment, its output captured.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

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
      // The pointer arrays borrow their characters from these strings, so the strings must live
      // until execve. All of them are added before the first pointer is taken, because a growing
      // vector would move them.
      std::vector<std::string> envText;
      for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
      std::vector<char*> envp, argv;
      for (auto& e : envText) envp.push_back(e.data());
      envp.push_back(nullptr);
      // A program of the build, or a command given by its absolute path.
      std::string path = name.front() == '/' ? name : std::string(BUILD_DIR) + "/" + name;
      argv.push_back(path.data());
      std::vector<std::string> argsCopy = args;
      for (auto& a : argsCopy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(path.c_str(), argv.data(), envp.data());
      // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
      // from the test process, and Wait then reports 127.
      _exit(127);
    }
    close(err[1]);
    close(out[1]);
    errFd_ = err[0];
    outFd_ = out[0];
    // Without this, drain would block in read whenever the child is alive but silent, and the
    // timeouts below would not hold.
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    // A child that Wait has already reaped is left alone, since its pid may belong to another
    // process by now. Otherwise it is killed and reaped, so a failed assertion leaves no process
    // behind.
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
        // Picks up what the child wrote between the last drain and its exit.
        drain();
        // Death by a signal is reported as in a shell: SIGKILL, number 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Waits until standard error holds the text.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      drain();
      // Searches all that was captured since the start, so a text logged before the call counts as
      // well.
      if (err_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Signal(int sig) { kill(pid_, sig); }
  pid_t Pid() const { return pid_; }
  // The reference is to the growing buffer, so later calls change what it shows; copy it to keep a
  // snapshot.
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

// Binding to port 0 makes the kernel choose an unused port. The acceptor closes on return, which
// leaves the port for the child to bind, or with no listener when a test wants a refused
// connection.
inline unsigned short FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}
}  // namespace testsupport
