/*
 * Turns outside text and random bytes into values the server can store, and hashes passwords.
 * Random ids, hex strings and password salts draw on one byte source, which asks OpenSSL first.
 * Text cleaning trims, then walks the bytes one UTF-8 sequence at a time, so the decoder's length
 * decides how far each step moves. Failures come back as an empty string, a zero length or an
 * empty optional rather than as exceptions of this code's own.
 */
#include "server/text.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <random>

namespace server {
namespace {

void randomBytes(uint8_t* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  // The system generator failing is near impossible; fall back rather than stop.
  std::random_device rd;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(rd());
}

// Length of the valid UTF-8 sequence at s[i] with its code point, or 0 when it is not valid.
size_t utf8Length(std::string_view s, size_t i, uint32_t* codePoint) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  *codePoint = c;
  if (c < 0x80) return 1;
  // The lead byte gives the length and the top bits of the code point. E2 82 AC starts at 0x2,
  // becomes 0x82, then 0x20AC.
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // A code point has one valid length: C0 80 would decode to 0 in two bytes and is refused, as are
  // surrogates and values above 0x10FFFF.
  const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return n;
}

}  // namespace

std::string randomId(size_t length) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(length, 'A');
  std::string bytes(length, '\0');
  randomBytes(reinterpret_cast<uint8_t*>(bytes.data()), length);
  // 62 digits: a small bias from the modulo is harmless for ids of this length.
  for (size_t i = 0; i < length; ++i) id[i] = kDigits[static_cast<unsigned char>(bytes[i]) % 62];
  return id;
}

// The result has two digits for each random byte; 0xA7 becomes "a7".
std::string randomHex(size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  randomBytes(reinterpret_cast<uint8_t*>(raw.data()), bytes);
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The limit counts bytes and never splits a character: with "ab" written and a limit of 4, a
// three-byte sign would make 5, so copying stops.
std::string cleanText(std::string_view text, size_t maxBytes) {
  text = trimmed(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = utf8Length(text, i, &cp);
    if (n == 0) {
      if (out.size() + 1 > maxBytes) break;
      out += '?';
      // Skip just one byte, since the next may start a valid sequence: C3 followed by "(" gives
      // "?(".
      ++i;
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {  // C0 and C1 controls and DEL
      i += n;
      continue;
    }
    if (out.size() + n > maxBytes) break;
    out.append(text.substr(i, n));
    i += n;
  }
  // Trim again, because dropped controls or the cut can leave spaces at the ends.
  return std::string(trimmed(out));
}

// Gives a lower-case code, " NO " becoming "no", or an empty string if one character is not
// allowed.
std::string cleanCountryCode(std::string_view code) {
  code = trimmed(code);
  if (code.empty() || code.size() > 8) return {};
  std::string out;
  for (char c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return {};
    out += c;
  }
  return out;
}

PasswordHash PasswordHash::make(std::string_view password) {
  PasswordHash h;
  randomBytes(h.salt_.data(), h.salt_.size());
  h.digest_ = digest(h.salt_, password);
  return h;
}

// If either digest is missing, no password matches. CRYPTO_memcmp takes the same time wherever the
// bytes differ.
bool PasswordHash::matches(std::string_view password) const {
  const auto d = digest(salt_, password);
  return d && digest_ && CRYPTO_memcmp(d->data(), digest_->data(), d->size()) == 0;
}

// Hashes salt then password; changing that order would make stored digests stop matching.
std::optional<std::array<uint8_t, 32>> PasswordHash::digest(const std::array<uint8_t, 16>& salt,
                                                             std::string_view password) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return std::nullopt;
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                  EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace server
