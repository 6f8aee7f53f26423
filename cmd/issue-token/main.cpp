// Prints one token for a user id and role: issue-token USER_ID ROLE.
#include <cstdio>

#include "backend/auth/token_auth.h"
#include "backend/config/common_settings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: issue-token USER_ID ROLE\n");
    return 2;
  }
  try {
    config::Reader reader(config::Environment());
    auto tokenAuth = auth::Init(config::ReadTokenSecret(reader));
    std::printf("%s\n", auth::GenerateToken(*tokenAuth, argv[1], argv[2]).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "issue-token: %s\n", e.what());
    return 1;
  }
  return 0;
}
