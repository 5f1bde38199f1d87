#pragma once
// Counts heap allocations made by the calling thread while a Scope is alive.
// The replacement operator new lives in alloc_counter.cpp, linked into the
// room client tests only.
#include <cstddef>

namespace testnet {

std::size_t& threadAllocations();

class AllocationScope {
 public:
  AllocationScope() : start_(threadAllocations()) {}
  std::size_t count() const { return threadAllocations() - start_; }

 private:
  std::size_t start_;
};

}  // namespace testnet
