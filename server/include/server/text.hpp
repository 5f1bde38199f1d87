#pragma once
// Outside text made safe to keep, show and send on: ids, names, country codes
// and room passwords.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Random id of letters and digits from the system's cryptographic generator,
// so a seat's client id cannot be guessed by another connection.
std::string randomId(size_t length);
// `bytes` random bytes from the same generator as lower-case hex.
std::string randomHex(size_t bytes);

std::string_view trimmed(std::string_view text);

// Trimmed, control characters dropped, invalid UTF-8 replaced by '?', cut at
// a character boundary to at most maxBytes.
std::string cleanText(std::string_view text, size_t maxBytes);

// A country code as the client's flag lookup accepts it: lower case letters,
// digits and '-', at most 8; anything else becomes empty (no flag shown).
std::string cleanCountryCode(std::string_view code);

// A room password is kept only as a salted SHA-256 digest and compared in
// constant time, so neither memory dumps nor timing give it away.
class PasswordHash {
 public:
  static PasswordHash make(std::string_view password);
  bool matches(std::string_view password) const;

 private:
  std::array<uint8_t, 16> salt_{};
  std::optional<std::array<uint8_t, 32>> digest_;  // empty when hashing failed: nothing matches
  static std::optional<std::array<uint8_t, 32>> digest(const std::array<uint8_t, 16>& salt,
                                                        std::string_view password);
};

}  // namespace server
