#include "server/ai_pool.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace server {

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

AiPool::AiPool(unsigned threads) : io_(1), work_(asio::make_work_guard(io_)) {
  if (threads == 0) threads = std::max(1u, usableCores() / 2);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // Below the I/O threads: under load the scheduler gives searches what
      // the network leaves over (nice 10 weighs about a tenth of nice 0).
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
      io_.run();
    });
  }
}

AiPool::~AiPool() { stop(); }

void AiPool::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::chrono::milliseconds AiPool::share(Clock::duration left, int pending, unsigned threads) {
  // Searches queued or running now take turns on the threads; this one gets
  // the time left divided by how many turns there are.
  const int turns = std::max(1, (pending + static_cast<int>(threads) - 1) / static_cast<int>(std::max(1u, threads)));
  const auto each = std::chrono::duration_cast<std::chrono::milliseconds>(left) / turns;
  return std::max(each, kMinBudget);
}

void AiPool::submit(Clock::time_point deadline, std::function<void(std::chrono::milliseconds)> job) {
  pending_.fetch_add(1);
  asio::post(io_, [this, deadline, job = std::move(job)] {
    const auto budget = share(deadline - Clock::now(), pending_.load(), threads());
    job(budget);
    pending_.fetch_sub(1);
  });
}

}  // namespace server
