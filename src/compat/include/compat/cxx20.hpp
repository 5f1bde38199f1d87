#pragma once
// The few C++20 library parts the browser build's standard library (libc++ 13,
// with clang 14) does not have yet, filled in from what it does have. On a
// complete library this only includes the standard headers.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#if __has_include(<coroutine>)
#include <coroutine>
#else
// clang 14 looks the coroutine traits up in std::experimental, where libc++ 13
// keeps them; the engine names them through std as the standard does.
#include <experimental/coroutine>
namespace std {
using std::experimental::coroutine_handle;
using std::experimental::noop_coroutine;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace std
#endif

#include <bit>
#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
  requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> && is_trivially_copyable_v<From>)
To bit_cast(const From& from) noexcept {
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}
}  // namespace std
#endif

// libc++ 13 has std::to_chars for integers only. This gives the same text for
// a double: the fewest significant digits that read back as the same value,
// written fixed or scientific, whichever is shorter (fixed on a tie).
namespace compat {
inline std::to_chars_result toCharsShortest(char* first, char* last, double value) {
  using std::errc;
  char sci[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(sci, sizeof sci, "%.*e", digits - 1, value);
    if (std::strtod(sci, nullptr) == value) break;
  }
  // sci is [-]d[.ddd]e(+|-)XX
  const char* p = sci;
  std::string sign;
  if (*p == '-') sign = *p++;
  std::string mantissa;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') mantissa.push_back(*p);
  const int exponent = std::atoi(p + 1);
  std::string fixed = sign;
  if (exponent >= 0 && mantissa.size() <= static_cast<size_t>(exponent) + 1) {
    // A whole number in fixed notation is written exactly, not zero-padded.
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", value);
    fixed = whole;
  } else if (exponent >= 0) {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    fixed += mantissa.substr(0, whole) + "." + mantissa.substr(whole);
  } else {
    fixed += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
  }
  const std::string out = fixed.size() <= std::strlen(sci) ? fixed : std::string(sci);
  if (static_cast<size_t>(last - first) < out.size()) return {last, errc::value_too_large};
  std::memcpy(first, out.data(), out.size());
  return {first + out.size(), errc()};
}
}  // namespace compat

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {
inline to_chars_result to_chars(char* first, char* last, double value) {
  return compat::toCharsShortest(first, last, value);
}
}  // namespace std
#endif
