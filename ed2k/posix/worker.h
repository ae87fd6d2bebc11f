// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The thread of one of the gate's writers (the decision log, the ban file, the firewall's set),
// so that whoever hands a writer work never waits for the file or the kernel: the thread, the
// lock under which the writer keeps its work, the wake-up of the thread when work comes, the
// wake-up of those who wait for the thread to have nothing left, and the end. The work itself
// (a queue of lines, of bans, of changes) is the writer's own, under this lock.
#ifndef QUORVEX_ED2K_POSIX_WORKER_H
#define QUORVEX_ED2K_POSIX_WORKER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvex::ed2k {

class Worker {
 public:
  using Lock = std::unique_lock<std::mutex>;

  Worker() = default;
  // Ends the thread, if it still runs.
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `run` on the thread: it waits for work with wait() and returns once ending().
  void start(std::function<void()> run) {
    {
      const std::lock_guard lock(mutex_);
      ending_ = false;
    }
    thread_ = std::thread(std::move(run));
  }
  bool started() const noexcept { return thread_.joinable(); }

  // Asks the thread to end (ending() is true from now on) and waits until it has.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The writer's lock, and under it whether the end was asked for.
  std::mutex& mutex() const noexcept { return mutex_; }
  bool ending() const noexcept { return ending_; }

  // There is work: the thread goes on from wait().
  void wake() { wake_.notify_all(); }
  // On the thread, under the lock: waits until `ready()` or the end.
  template <typename Ready>
  void wait(Lock& lock, Ready ready) {
    wake_.wait(lock, [&] { return ending_ || ready(); });
  }
  // The same, for `time` at most; answers whether `ready()` or the end came.
  template <typename Rep, typename Period, typename Ready>
  bool waitFor(Lock& lock, std::chrono::duration<Rep, Period> time, Ready ready) {
    return wake_.wait_for(lock, time, [&] { return ending_ || ready(); });
  }
  template <typename Clock, typename Duration, typename Ready>
  bool waitUntil(Lock& lock, std::chrono::time_point<Clock, Duration> until, Ready ready) {
    return wake_.wait_until(lock, until, [&] { return ending_ || ready(); });
  }

  // The thread has done what it had: those in waitIdle() look again.
  void idle() { idle_.notify_all(); }
  // Under the lock: waits until `done()`, for `time` at most; answers whether it came.
  template <typename Rep, typename Period, typename Done>
  bool waitIdle(Lock& lock, std::chrono::duration<Rep, Period> time, Done done) {
    return idle_.wait_for(lock, time, done);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_POSIX_WORKER_H
