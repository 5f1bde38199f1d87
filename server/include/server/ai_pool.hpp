#pragma once
// The threads the AI thinks on, apart from the I/O threads and below them in
// priority, so searches never starve the network. Each search is due by a
// deadline; when many rooms think at once each gets a fair share of the time
// left, so it stops shallower instead of waiting for the others.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "server/asio.hpp"

namespace server {

class AiPool {
 public:
  using Clock = std::chrono::steady_clock;
  // `threads` 0 means half the cores this process may use, at least one.
  explicit AiPool(unsigned threads = 0);
  ~AiPool();
  AiPool(const AiPool&) = delete;
  AiPool& operator=(const AiPool&) = delete;

  // Runs job(share) on a pool thread. The share is the job's part of the
  // time left before `deadline`, never less than kMinBudget: the most the
  // search may take, not a budget to divide further.
  void submit(Clock::time_point deadline, std::function<void(std::chrono::milliseconds share)> job);
  // Drops the jobs not started yet and joins the threads.
  void stop();

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }
  static constexpr std::chrono::milliseconds kMinBudget{2};
  // Share of `left` for one of `pending` searches on `threads` threads.
  static std::chrono::milliseconds share(Clock::duration left, int pending, unsigned threads);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::atomic<int> pending_{0};
};

// The cores this process may run on (its affinity mask), at least one.
unsigned usableCores();

}  // namespace server
