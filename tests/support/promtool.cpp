/*
 * Runs the installed promtool through the shell, feeding it the text from a temporary file and
 * collecting both its output streams.
 */
#include "tests/support/promtool.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace testsupport {

bool PromtoolInstalled() { return std::system("command -v promtool >/dev/null 2>&1") == 0; }

std::pair<int, std::string> PromtoolCheck(const std::string& text) {
  char path[] = "/tmp/metrics-text.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {-1, "mkstemp failed"};
  close(fd);
  // The unnamed stream closes at the end of this statement, so the text is on disk before promtool
  // starts.
  std::ofstream(path) << text;
  std::string command = std::string("promtool check metrics < ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pipe ? pclose(pipe) : -1;
  std::remove(path);
  // -1 stands for a command that could not be started or was ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace testsupport
