#pragma once
// The process-wide token authority and the issuing of tokens.
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/auth/hs256.h"

namespace auth {

inline constexpr const char* kSigningKeyVariable = "JWT_SECRET";
inline constexpr long kTokenLifetimeSeconds = 720L * 3600;

// Set once at start-up (by Init, or earlier by the program), only read afterwards.
extern std::shared_ptr<const HS256> TokenAuth;

struct MissingSigningKey : std::runtime_error {
  MissingSigningKey() : std::runtime_error("JWT_SECRET is not set") {}
};

// Creates TokenAuth from JWT_SECRET unless it exists already; runs its work at
// most once per process. Throws MissingSigningKey when the key is unset.
void Init();

// A token for the user id and role, valid for 720 hours from now (whole seconds).
std::string GenerateToken(const std::string& userId, const std::string& role);

}  // namespace auth
