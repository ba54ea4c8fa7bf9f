/*
 * Turns the running byte count of a download into one terminal line that is redrawn in place, and
 * lets a second observer follow the same download. Begin fixes the start time from which Received
 * measures both the rate and the pause between redraws, so it has to come first. Received builds a
 * snapshot, ProgressLineText words it and cuts it to the terminal's width, and End erases what was
 * drawn. The second observer comes from one process-wide factory, which WithWatcher runs anew on
 * each call.
 */
#include "net/download_progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "base/output.h"

namespace zelvora::net {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr std::string_view kCutMark = "...";
// An estimate further out than this says nothing an operator can use.
constexpr double kLongestTimeLeft = 100.0 * 3600;

// "512 B", "1.5 KiB", "12.0 MiB".
std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  // The first division is already done, so unit 0 is KiB: 1048576 bytes arrive here as 1024.0, and
  // one turn of the loop makes that "1.0 MiB".
  std::size_t unit = 0;
  // 1023.95 would show as 1024.0 of the smaller unit.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// "0:07", "12:30", "1:02:03".
std::string TimeText(double seconds) {
  // Rounded up, so that 0:00 does not show while bytes are still due: 6.2 seconds become 0:07.
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  const std::uint64_t hours = whole / 3600;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, whole / 60 % 60, whole % 60);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// Everything after the name: sizes, rate and time left, each where it is known.
std::string Figures(const ProgressSnapshot& s) {
  std::string text = fmt::format("  {}", SizeText(s.received));
  if (s.total) text += fmt::format(" / {}", SizeText(*s.total));
  const double seconds = std::chrono::duration<double>(s.elapsed).count();
  // Keeps both divisions below defined: no elapsed time would give no finite rate, and a rate of
  // zero no finite time left.
  if (s.received == 0 || seconds <= 0) return text;
  const double rate = static_cast<double>(s.received) / seconds;
  text += fmt::format("  {}/s", SizeText(static_cast<std::uint64_t>(rate)));
  // A body that outgrew its announced length would make the unsigned subtraction wrap. The rate is
  // the average since Begin: 1.5 MiB of 12 MiB in 3 seconds is 512 KiB/s, so the other 10.5 MiB
  // need 21 seconds.
  if (s.total && *s.total >= s.received) {
    const double left = static_cast<double>(*s.total - s.received) / rate;
    if (left <= kLongestTimeLeft) text += fmt::format("  {} left", TimeText(left));
  }
  return text;
}

// The terminal's width, or 0 when it does not say.
std::size_t Columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

std::string ProgressLineText(const ProgressSnapshot& snapshot, std::size_t columns) {
  const std::string figures = Figures(snapshot);
  std::string line = fmt::format("{}{}", snapshot.name, figures);
  // A line as wide as the terminal would wrap on some terminals, and a carriage
  // return would then redraw only its last row.
  if (columns == 0 || line.size() < columns) return line;
  const std::size_t limit = columns - 1;
  // The 1 asks for at least one byte of the name. With 40 columns and 30 bytes of figures, the
  // limit is 39 and the name keeps 39 - 30 - 3 = 6 bytes before the mark.
  if (figures.size() + kCutMark.size() + 1 <= limit) {
    const std::size_t room = limit - figures.size() - kCutMark.size();
    return fmt::format("{}{}{}", snapshot.name.substr(0, room), kCutMark, figures);
  }
  // Too narrow even for that: the whole line is cut and the figures lose their end.
  return line.substr(0, limit);
}

TerminalProgress::TerminalProgress(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point TerminalProgress::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TerminalProgress::Begin(std::string_view name, std::optional<std::uint64_t> total) {
  // Copied, since later draws need the name after the caller's view may be gone.
  name_ = std::string(name);
  total_ = total;
  start_ = Now();
  last_draw_ = start_;
  drawn_ = false;
}

void TerminalProgress::Received(std::uint64_t bytes) {
  const auto now = Now();
  // Dropping a call loses nothing, because bytes is a running total and the next draw shows the
  // newer one.
  if (now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  const ProgressSnapshot snapshot{name_, bytes, total_, now - start_};
  // Erasing after the text clears the rest of a longer earlier line without blanking the line
  // first.
  const std::string line = fmt::format("\r{}\x1b[K", ProgressLineText(snapshot, Columns(fd_)));
  // A terminal that cannot be written to (or is gone) is no reason to stop a download.
  (void)WriteTerminal(fd_, line);
  drawn_ = true;
}

void TerminalProgress::End() {
  if (!drawn_) return;
  (void)WriteTerminal(fd_, kEraseLine);
  // A second End then writes nothing.
  drawn_ = false;
}

std::unique_ptr<DownloadProgress> ProgressOnStandardError() {
  if (TerminalGone() || ::isatty(STDERR_FILENO) != 1) return nullptr;
  return std::make_unique<TerminalProgress>(STDERR_FILENO);
}

namespace {

ProgressFactory& Watcher() {
  // Built on first use, so it does not depend on the order in which static objects are
  // initialized.
  static ProgressFactory watcher;
  return watcher;
}

// Passes each call to first_ and then to second_. Neither is checked for null; WithWatcher builds
// one only when it holds both.
class BothProgress : public DownloadProgress {
 public:
  BothProgress(std::unique_ptr<DownloadProgress> first, std::unique_ptr<DownloadProgress> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void Begin(std::string_view name, std::optional<std::uint64_t> total) override {
    first_->Begin(name, total);
    second_->Begin(name, total);
  }
  void Received(std::uint64_t bytes) override {
    first_->Received(bytes);
    second_->Received(bytes);
  }
  void End() override {
    first_->End();
    second_->End();
  }

 private:
  std::unique_ptr<DownloadProgress> first_;
  std::unique_ptr<DownloadProgress> second_;
};

}  // namespace

void WatchDownloads(ProgressFactory watcher) { Watcher() = std::move(watcher); }

std::unique_ptr<DownloadProgress> WithWatcher(std::unique_ptr<DownloadProgress> progress) {
  // The first call fetches the stored factory and the second runs it. The test comes first because
  // calling an empty std::function throws.
  std::unique_ptr<DownloadProgress> watching = Watcher() ? Watcher()() : nullptr;
  if (!watching) return progress;
  if (!progress) return watching;
  return std::make_unique<BothProgress>(std::move(progress), std::move(watching));
}

}  // namespace zelvora::net
