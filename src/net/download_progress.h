// How a download's body is coming along, for an operator who watches a
// terminal: one line on standard error, redrawn in place a few times a second
// and erased when the download ends. It goes to that terminal only: never to
// the installation log, never to standard output, and nowhere at all when
// standard error is not a terminal, so a piped or unattended run prints exactly
// what it would without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::net {

// Told about one download's body as it arrives, on the downloading thread.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // The body begins: the file's name and the announced length, if any.
  virtual void Begin(std::string_view name, std::optional<std::uint64_t> total) = 0;
  // Bytes of the body received so far.
  virtual void Received(std::uint64_t bytes) = 0;
  // The download ended, complete or failed.
  virtual void End() = 0;
};

// What one progress line shows.
struct ProgressSnapshot {
  std::string_view name;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::chrono::nanoseconds elapsed{};
};

// "core.tar.gz  1.5 MiB / 12.0 MiB  512.0 KiB/s  0:21 left"; without a total,
// or before any byte has arrived, the parts that cannot be known are left out
// ("core.tar.gz  1.5 MiB  512.0 KiB/s"). Kept shorter than `columns` (0: no
// limit) by cutting the name, so that the line never wraps.
std::string ProgressLineText(const ProgressSnapshot& snapshot, std::size_t columns);

// Draws ProgressLineText on a terminal: a carriage return, the text and an
// erase to the end of the line, at most once every kRedrawInterval and not
// before the download has run that long, so a short download draws nothing.
// End erases the line when one was drawn.
class TerminalProgress : public DownloadProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  // Writes to fd; clock empty: the steady clock.
  explicit TerminalProgress(int fd, Clock clock = {});

  void Begin(std::string_view name, std::optional<std::uint64_t> total) override;
  void Received(std::uint64_t bytes) override;
  void End() override;

 private:
  std::chrono::steady_clock::time_point Now() const;

  int fd_;
  Clock clock_;
  std::string name_;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;
};

// Makes the observer of each download; it may make none.
using ProgressFactory = std::function<std::unique_ptr<DownloadProgress>()>;

// The installer's own: a TerminalProgress on standard error when standard
// error is a terminal, else none.
std::unique_ptr<DownloadProgress> ProgressOnStandardError();

// A second observer of every download the process makes from now on, besides
// the one its options name (a program that watches the installation); empty:
// none. Set before the first download.
void WatchDownloads(ProgressFactory watcher);
// `progress` together with the watcher's observer, each told everything in
// the same order; either may be missing.
std::unique_ptr<DownloadProgress> WithWatcher(std::unique_ptr<DownloadProgress> progress);

}  // namespace zelvora::net
