#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace testnet {

std::size_t& threadAllocations() {
  static thread_local std::size_t count = 0;
  return count;
}

}  // namespace testnet

// Pass-through to malloc with a per-thread count; the other forms of new
// (nothrow, array) reach this one through the standard library.
void* operator new(std::size_t size) {
  ++testnet::threadAllocations();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
