// The bookings program refuses to start without the Europe/London zone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace {

// Runs a shell command; its standard output and error together, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(BookingsStartup, StopsWhenTheLondonZoneCannotBeLoaded) {
  const std::string program = std::string(BUILD_DIR) + "/bookings";
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
  char emptyDir[] = "/tmp/no-zoneinfo-XXXXXX";
  ASSERT_NE(mkdtemp(emptyDir), nullptr);
  // A private mount namespace hides the time-zone database from the program alone.
  auto [probe, probeStatus] =
      run(std::string("unshare -m sh -c 'mount --bind ") + emptyDir + " /usr/share/zoneinfo'");
  if (probeStatus != 0) {
    rmdir(emptyDir);
    GTEST_SKIP() << "no private mount namespace here: " << probe;
  }
  auto [out, status] = run(std::string("unshare -m sh -c 'mount --bind ") + emptyDir +
                           " /usr/share/zoneinfo && exec env -i SCRATCH_RUN=true "
                           "POSTGRES_HOST=127.0.0.1 POSTGRES_PORT=1 JWT_SECRET=startup-test " +
                           program + "'");
  rmdir(emptyDir);
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(std::regex_match(
      out,
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Europe/London timezone not available\n)")))
      << out;
}

}  // namespace
