// A cancellation scope for child programs: a run under it ends (the child is
// killed) when its deadline passes or when someone cancels it. Copies share the
// cancellation, so one copy may be handed to another thread to stop the run.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace zelvora::proc {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A scope that never ends.
  static Context Background() { return Context(std::nullopt); }
  static Context WithDeadline(Clock::time_point deadline) { return Context(deadline); }
  static Context WithTimeout(Clock::duration timeout) { return Context(Clock::now() + timeout); }

  // Ends the scope for this object and all its copies.
  void Cancel() const { cancelled_->store(true); }
  bool Cancelled() const { return cancelled_->load(); }
  bool DeadlineExceeded() const { return deadline_ && Clock::now() >= *deadline_; }
  bool Done() const { return Cancelled() || DeadlineExceeded(); }
  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

 private:
  explicit Context(std::optional<Clock::time_point> deadline)
      : deadline_(deadline), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace zelvora::proc
