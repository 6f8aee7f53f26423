#include "backend/crypto/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace crypto {

namespace {

struct MacContextFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

// One HMAC-SHA256 context per thread, made once. OpenSSL's one-shot HMAC()
// looks the MAC and the digest up by name on every call (locks, string
// compares, allocations); a context keeps them, and a new key is all a call
// sets.
MacContext newContext() {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw std::runtime_error("HMAC-SHA256 failed: no HMAC in OpenSSL");
  MacContext ctx(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);  // the context holds its own reference
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  if (!ctx || !EVP_MAC_CTX_set_params(ctx.get(), params)) {
    throw std::runtime_error("HMAC-SHA256 failed: no SHA-256 in OpenSSL");
  }
  return ctx;
}

}  // namespace

std::string HmacSha256(std::string_view key, std::string_view data) {
  thread_local MacContext ctx = newContext();
  // An empty key is a valid key; OpenSSL wants a non-null pointer for it.
  static const unsigned char noKey = 0;
  const auto* keyBytes = key.empty() ? &noKey : reinterpret_cast<const unsigned char*>(key.data());
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (!EVP_MAC_init(ctx.get(), keyBytes, key.size(), nullptr) ||
      !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size()) ||
      !EVP_MAC_final(ctx.get(), digest, &length, sizeof digest)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace crypto
