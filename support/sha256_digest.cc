/*
 * Wraps nettle's SHA-256 as a ListDigester; short_sha256 digests one string in a single update.
 */
#include "sha256_digest.h"

namespace fwhub::whitelist {

void Sha256Digester::restart() { sha256_init(&context_); }

void Sha256Digester::update(const char *bytes, std::size_t size) {
  sha256_update(&context_, size, reinterpret_cast<const std::uint8_t *>(bytes));
}

std::string Sha256Digester::finish() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);  // also restarts the context
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, high nibble first, so the first 8 bytes give 16 digits; 0x3a gives
  // "3a".
  for (std::size_t i = 0; i < kDigestDigits / 2; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

std::string short_sha256(std::string_view bytes) {
  Sha256Digester digester;
  digester.update(bytes.data(), bytes.size());
  return digester.finish();
}

}  // namespace fwhub::whitelist
