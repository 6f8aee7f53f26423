/*
 * Supplies figures about the running process to a metrics registry. AddProcessMetrics hands over
 * small functions that the registry calls while it writes a scrape, so nothing is sampled in
 * between. The helpers share no state and read their source anew on each call; the start time
 * alone is worked out once, at registration.
 */
#include "backend/metrics/process.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

namespace metrics {
namespace {

// The clock covers all threads of the process together; 1 s and 500000000 ns give 1.5.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Field (0 for the size, 1 for the resident set) of /proc/self/statm, in bytes.
double memoryBytes(int field) {
  // The file counts in pages: 2560 resident pages of 4096 bytes give 10485760. If it can't be
  // opened, both figures stay 0.
  std::ifstream statm("/proc/self/statm");
  double pages[2] = {0, 0};
  statm >> pages[0] >> pages[1];
  return pages[field] * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double openFds() {
  std::error_code ec;
  double count = 0;
  // The error_code forms report a failure in ec instead of throwing, so a failed open or step ends
  // the loop and the count reached so far is returned.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count;
}

double maxFds() {
  rlimit limit{};
  // -1 stands for "no limit" and also for a limit that couldn't be read.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<double>(limit.rlim_cur);
}

// The boot time (btime of /proc/stat) plus the process's start in clock ticks
// after boot (field 22 of /proc/self/stat), as seconds since the epoch.
double startTime() {
  std::ifstream stat("/proc/stat");
  std::string key;
  double boot = 0;
  while (stat >> key) {
    if (key == "btime") {
      stat >> boot;
      break;
    }
    // Drops the rest of the line, so that the next word read is again the first word of a line.
    stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  std::ifstream self("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces; fields after it follow its ")".
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  // The text now begins at field 3, so the loop drops 19 words, fields 3 to 21, and leaves field
  // 22 as the next to read.
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  double ticks = 0;
  rest >> ticks;
  // At 100 ticks a second, 250 ticks add 2.5 s to the boot time.
  return boot + ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

void AddProcessMetrics(Registry& registry) {
  registry.AddRead("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                   Type::Counter, {}, cpuSeconds);
  registry.AddRead("process_resident_memory_bytes", "Resident memory size in bytes.", Type::Gauge,
                   {}, [] { return memoryBytes(1); });
  registry.AddRead("process_virtual_memory_bytes", "Virtual memory size in bytes.", Type::Gauge, {},
                   [] { return memoryBytes(0); });
  registry.AddRead("process_open_fds", "Number of open file descriptors.", Type::Gauge, {},
                   openFds);
  registry.AddRead("process_max_fds", "Maximum number of open file descriptors.", Type::Gauge, {},
                   maxFds);
  // The start never changes, so scrapes repeat this value instead of parsing /proc again.
  double started = startTime();
  registry.AddRead("process_start_time_seconds",
                   "Start time of the process since unix epoch in seconds.", Type::Gauge, {},
                   [started] { return started; });
}

}  // namespace metrics
