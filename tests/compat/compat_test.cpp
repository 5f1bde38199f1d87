// The browser build's stand-in for std::to_chars(double) must write exactly
// what the real one writes, or the two builds would send different query text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "compat/cxx20.hpp"

namespace {

std::string Real(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Compat(double v) {
  char buf[64];
  auto r = compat::toCharsShortest(buf, buf + sizeof buf, v);
  EXPECT_EQ(r.ec, std::errc());
  return std::string(buf, r.ptr);
}

TEST(CompatToChars, MatchesTheStandardLibraryOnEdgeCases) {
  const double cases[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.3, 1.5, 2.5e-7, 123456789.0, 1e15, 1e16, 1e21,
                          1e22, 1e23, 123.456, 1.0 / 3.0, 2.0 / 3.0, 100.0, 1e-5, 1.25e-4, 5e-324,
                          std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::epsilon(), 9007199254740993.0, 4.35, 1e100, -7.0e-10};
  for (double v : cases) EXPECT_EQ(Compat(v), Real(v)) << "for " << Real(v);
}

TEST(CompatToChars, MatchesTheStandardLibraryOnRandomDoubles) {
  std::mt19937_64 rng(20);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover every magnitude; scaled values cover the
    // common ones where fixed and scientific compete.
    double v;
    if (i % 2) {
      const uint64_t bits = rng();
      v = std::bit_cast<double>(bits);
      if (!std::isfinite(v)) continue;
    } else {
      v = std::ldexp(static_cast<double>(rng() >> 11), exponent(rng) - 53) * 1000.0;
    }
    ASSERT_EQ(Compat(v), Real(v)) << "bits " << std::bit_cast<uint64_t>(v);
  }
}

TEST(CompatToChars, ReportsAShortBuffer) {
  char buf[4];
  const auto r = compat::toCharsShortest(buf, buf + sizeof buf, 1.0 / 3.0);
  EXPECT_EQ(r.ec, std::errc::value_too_large);
  EXPECT_EQ(r.ptr, buf + sizeof buf);
}

}  // namespace
