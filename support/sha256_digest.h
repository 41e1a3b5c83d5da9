// SHA-256 of a whitelist as it is read (nettle), shortened to the first 16
// hex digits that a decision record and webrelay-whitelist show. Internal to
// webrelay and its tool; the support library does not depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nettle/sha2.h>

#include "list_digest.h"

namespace fwhub::whitelist {

// How many hex digits of the SHA-256 name a list.
inline constexpr std::size_t kDigestDigits = 16;

class Sha256Digester final : public ListDigester {
 public:
  Sha256Digester() { restart(); }
  void restart() override;
  void update(const char *bytes, std::size_t size) override;
  // The first kDigestDigits hex digits, lower case.
  std::string finish() override;

 private:
  sha256_ctx context_{};
};

// The short digest of bytes, as Sha256Digester gives it.
std::string short_sha256(std::string_view bytes);

}  // namespace fwhub::whitelist
