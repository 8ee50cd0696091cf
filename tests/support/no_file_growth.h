#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vekagent::testing {

// While it lives, no file of this process can grow: a write to a regular file fails with
// EFBIG (the signal that would otherwise end the process is ignored), while creating a file
// still works. A way to make a write fail after its file was created.
class NoFileGrowth {
 public:
  NoFileGrowth() {
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_limit_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;
  ~NoFileGrowth() {
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_limit_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

}  // namespace vekagent::testing
