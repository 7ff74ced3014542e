// SPDX-License-Identifier: MIT
// A time limit on one step of a test (a conversion that might not return):
// when it passes, the process says which step it was and aborts, so that a
// loop that never ends fails with its name instead of running into the
// test's TIMEOUT. One at a time per process (it uses alarm()).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace icv::test {

class deadline {
 public:
  deadline(unsigned seconds, const std::string &what) {
    const std::string text = "time limit of " + std::to_string(seconds) + " s passed: " + what + "\n";
    const size_t n = std::min(text.size(), sizeof message() - 1);
    std::memcpy(message(), text.data(), n);
    message_len() = n;
    struct sigaction sa {};
    sa.sa_handler = expired;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(seconds);
  }
  ~deadline() { alarm(0); }
  deadline(const deadline &) = delete;
  deadline &operator=(const deadline &) = delete;

 private:
  static char (&message())[512] {
    static char m[512];
    return m;
  }
  static size_t &message_len() {
    static size_t n = 0;
    return n;
  }
  static void expired(int) {
    [[maybe_unused]] const ssize_t w = write(STDERR_FILENO, message(), message_len());
    std::abort();
  }
};

}  // namespace icv::test
