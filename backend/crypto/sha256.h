#pragma once
// SHA-256 digests, for the object store's request signer and for telling request bodies apart.
#include <string>
#include <string_view>

namespace crypto {

// Lower-case hex of bytes.
std::string Hex(std::string_view bytes);

// Lower-case hex SHA-256 of data.
std::string Sha256Hex(std::string_view data);

}  // namespace crypto
