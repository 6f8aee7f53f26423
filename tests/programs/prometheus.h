#pragma once
// A real Prometheus server in a temporary folder on a free port, scraping one
// target every 200 ms, and queries through its HTTP API.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "backend/text/percent_encode.h"
#include "tests/programs/program.h"
#include "tests/support/http.h"

namespace testsupport {

class Prometheus {
 public:
  // Scrapes http://127.0.0.1:targetPort/metrics as job "job".
  Prometheus(unsigned short targetPort, const std::string& job) {
    char folder[] = "/tmp/prometheus-test.XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    dir_ = folder;
    std::ofstream(dir_ / "prometheus.yml")
        << "global:\n  scrape_interval: 200ms\n  scrape_timeout: 200ms\n"
        << "scrape_configs:\n  - job_name: " << job << "\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << targetPort << "']\n";
    port_ = FreePort();
    server_ = std::make_unique<Program>(
        "/usr/bin/prometheus",
        std::vector<std::string>{"--config.file=" + (dir_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (dir_ / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--log.level=warn"},
        std::map<std::string, std::string>{{"HOME", dir_.string()}});
  }
  ~Prometheus() {
    if (server_) {
      server_->Signal(SIGTERM);
      server_->Wait(std::chrono::seconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static bool Installed() { return std::filesystem::exists("/usr/bin/prometheus"); }

  // True once the server answers its readiness probe.
  bool WaitUntilReady(std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      std::string reply = get("/-/ready");
      if (reply.substr(0, reply.find("\r\n")).find(" 200") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The "data" member of an instant query's answer, or null when it failed.
  nlohmann::json Query(const std::string& expression) {
    std::string reply = get("/api/v1/query?query=" + text::PercentEncode(expression));
    size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) return nullptr;
    auto answer = nlohmann::json::parse(reply.substr(body + 4), nullptr, false);
    if (answer.is_discarded() || answer.value("status", "") != "success") return nullptr;
    return answer["data"];
  }

  std::string Log() { return server_->Err(); }

 private:
  // The reply, or "" while nothing listens yet.
  std::string get(const std::string& target) {
    try {
      return SendRaw(port_, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 2000);
    } catch (const std::exception&) {
      return "";
    }
  }

  std::filesystem::path dir_;
  unsigned short port_ = 0;
  std::unique_ptr<Program> server_;
};

}  // namespace testsupport
