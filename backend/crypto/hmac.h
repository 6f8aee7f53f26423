#pragma once
// Keyed message authentication for the token signer and the object store's request signer.
#include <string>
#include <string_view>

namespace crypto {

// The raw 32-byte HMAC-SHA256 of data under key. Throws std::runtime_error when OpenSSL fails.
std::string HmacSha256(std::string_view key, std::string_view data);

}  // namespace crypto
