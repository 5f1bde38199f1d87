#pragma once
// The few C++20 library parts the browser build's standard library (libc++ 13,
// with clang 14) does not have yet, filled in from what it does have. On a
// complete library this only includes the standard headers.
#include <cstring>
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
