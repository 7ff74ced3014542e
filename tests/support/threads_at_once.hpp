// SPDX-License-Identifier: MIT
// Runs body(t) on `threads` threads that start together (each waits until
// all have started), and returns when all have ended.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace icv::test {

template <class Body>
void on_threads_at_once(int threads, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread &th : pool) th.join();
}

}  // namespace icv::test
