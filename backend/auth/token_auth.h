#pragma once
// The token authority and the issuing of tokens.
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/auth/hs256.h"

namespace auth {

inline constexpr const char* kSigningKeyVariable = "JWT_SECRET";
inline constexpr long kTokenLifetimeSeconds = 720L * 3600;

struct MissingSigningKey : std::runtime_error {
  MissingSigningKey() : std::runtime_error("JWT_SECRET is not set") {}
};

// The token authority signed with key (JWT_SECRET). A program makes it once at
// start-up and hands it to what verifies or issues tokens. Throws
// MissingSigningKey when the key is empty.
std::shared_ptr<const HS256> Init(const std::string& key);

// A token for the user id and role, signed by TokenAuth, valid for 720 hours
// from now (whole seconds).
std::string GenerateToken(const HS256& TokenAuth, const std::string& userId,
                          const std::string& role);

}  // namespace auth
