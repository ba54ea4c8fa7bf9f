#include "proc/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "base/gotext.h"
#include "proc/interrupt.h"
#include "proc/spawn.h"

extern char** environ;

namespace zelvora::proc {
namespace {

using Clock = std::chrono::steady_clock;

// While the child runs with its pipes open, end-of-file wakes the loop; this
// only bounds how late an exit behind still-open pipes, or a cancellation from
// another thread, is noticed.
constexpr std::chrono::milliseconds kReapInterval{100};
constexpr std::size_t kReadChunk = 64 * 1024;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// A pipe whose two ends stay clear of descriptors 0-2, so that placing them
// on the child's standard streams can never overwrite one another.
struct Pipe {
  fs::LoggedFd read;
  fs::LoggedFd write;
};

Result<fs::LoggedFd> AboveStdio(int fd, std::string name) {
  fs::LoggedFd owned(fd, name);
  if (fd > 2) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0)
    return Fail(
        Error(fmt::format("fcntl: {}", gotext::ErrnoText(errno)), ErrorKind::kGeneric, errno));
  return fs::LoggedFd(moved, std::move(name));
}

Result<Pipe> MakePipe(std::string_view what) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    return Fail(Error(fmt::format("pipe2: {}", gotext::ErrnoText(err)), ErrorKind::kGeneric, err));
  }
  auto read_end = AboveStdio(fds[0], fmt::format("{} pipe", what));
  auto write_end = AboveStdio(fds[1], fmt::format("{} pipe", what));
  if (!read_end) return Fail(read_end.error());
  if (!write_end) return Fail(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A binary runs from a copy of its descriptor, which the exec closes. A
// script's interpreter opens the script again by a name, which /dev/fd/N would
// give only if descriptor N stayed open in the script and in every program it
// starts; so a script runs by the name of the installer's own descriptor,
// /proc/<installer>/fd/<N>, which the kernel and then the interpreter open
// while the installer holds the descriptor, and which reaches no descriptor
// down to anyone.
bool StartsWithInterpreterLine(int fd) {
  char head[2] = {};
  ssize_t n;
  do {
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  return n == 2 && head[0] == '#' && head[1] == '!';
}

Error StartError(const std::string& path, int err) {
  return Error(fmt::format("fork/exec {}: {}", path, gotext::ErrnoText(err)), ErrorKind::kGeneric,
               err);
}

std::unexpected<StartFailure> StartFail(StartStage stage, Error error) {
  return std::unexpected(StartFailure{stage, std::move(error)});
}

int MillisecondsUntil(Clock::time_point end, Clock::time_point now) {
  if (end <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

Result<std::string> LookPathIn(std::string_view name, std::string_view search_path,
                               RelativeEntries relative) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const std::string not_found =
      fmt::format("exec: {}: executable file not found in $PATH", gotext::Quote(name));
  if (name.empty() || search_path.empty()) return Fail(not_found, ErrorKind::kNotExist);
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    // Built whole rather than assigned ".": g++ 12 warns of an overlap in that
    // assignment (-Wrestrict, a false positive) once {fmt} is no longer inlined here.
    const std::string_view entry = search_path.substr(start, end - start);
    std::string dir = entry.empty() ? std::string(".") : std::string(entry);
    if (dir.front() != '/' && relative == RelativeEntries::kSkip) {
      start = end + 1;
      continue;
    }
    const std::string candidate = dir + "/" + std::string(name);
    if (IsExecutableFile(candidate)) {
      // A program found through a relative entry would be whatever lies in
      // the current directory; refuse it rather than run it.
      if (dir.front() != '/') {
        return Fail(
            fmt::format("exec: {}: cannot run executable found relative to current directory",
                        gotext::Quote(name)));
      }
      return candidate;
    }
    start = end + 1;
  }
  return Fail(not_found, ErrorKind::kNotExist);
}

Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path == nullptr ? "" : path);
}

namespace {

// `all` with only the last entry of each name kept, in the order of those last entries.
std::vector<std::string> LastOfEachName(std::vector<std::string> all) {
  // Walk from the end so the last entry of each name is the one kept, in the
  // order of those last entries.
  std::unordered_map<std::string, bool> seen;
  std::vector<std::string> kept;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const std::size_t eq = it->find('=');
    const std::string key = eq == std::string::npos ? *it : it->substr(0, eq);
    if (eq != std::string::npos && !seen.emplace(key, true).second) continue;
    kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) all.emplace_back(*e);
  all.insert(all.end(), extra.begin(), extra.end());
  return LastOfEachName(std::move(all));
}

std::vector<std::string> AccountEnvironment(const Account& account,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> all{
      "HOME=" + account.home,
      "USER=" + account.name,
      "LOGNAME=" + account.name,
      "SHELL=" + account.shell,
      "PATH=" + std::string(kAccountSearchPath),
  };
  all.insert(all.end(), extra.begin(), extra.end());
  return LastOfEachName(std::move(all));
}

namespace {

// Where the program of `spec` lies: a descriptor's program is its name alone;
// an account's is looked up along the account's own search path.
Result<std::string> ProgramPath(const ChildSpec& spec) {
  if (spec.program_fd >= 0) return spec.name;
  if (spec.account) return LookPathIn(spec.name, kAccountSearchPath);
  const char* search_path = std::getenv("PATH");
  return LookPathIn(spec.name, search_path == nullptr ? "" : search_path,
                    spec.on_terminal ? RelativeEntries::kSkip : RelativeEntries::kRefuse);
}

}  // namespace

std::expected<ChildProcess, StartFailure> ChildProcess::Start(const ChildSpec& spec) {
  // Once the installation is being stopped, nothing new is started.
  if (const int signal = InterruptSignal(); signal != 0) {
    return StartFail(StartStage::kStart,
                     Error(fmt::format("{} not started: the installation is being stopped by {}",
                                       spec.name, SignalName(signal))));
  }
  std::optional<Pipe> out;
  std::optional<Pipe> err;
  if (!spec.on_terminal) {
    auto made = MakePipe("stdout");
    if (!made) return StartFail(StartStage::kStdoutPipe, made.error());
    out.emplace(std::move(*made));
    made = MakePipe("stderr");
    if (!made) return StartFail(StartStage::kStderrPipe, made.error());
    err.emplace(std::move(*made));
  }

  auto path = ProgramPath(spec);
  if (!path) return StartFail(StartStage::kStart, path.error());
  // A script runs by its descriptor's name in the installer; a binary from a
  // copy of its own above the standard streams, which the child's dup2 calls
  // could otherwise overwrite.
  std::string exec_path = *path;
  const bool script = spec.program_fd >= 0 && StartsWithInterpreterLine(spec.program_fd);
  if (script) exec_path = fmt::format("/proc/{}/fd/{}", ::getpid(), spec.program_fd);
  std::optional<fs::LoggedFd> program;
  if (spec.program_fd >= 0 && !script) {
    const int copy = ::fcntl(spec.program_fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return StartFail(StartStage::kStart, StartError(*path, errno));
    program.emplace(copy, *path);
  }
  bool nul = HasNul(exec_path);
  for (const auto& a : spec.args) nul = nul || HasNul(a);
  for (const auto& e : spec.env) nul = nul || HasNul(e);
  if (nul) return StartFail(StartStage::kStart, StartError(*path, EINVAL));

  // On the terminal, standard error goes to /dev/null as well.
  const int null_fd = ::open("/dev/null", (spec.on_terminal ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (null_fd < 0) {
    return StartFail(StartStage::kStart, Error::FromErrno(errno, "open", "/dev/null"));
  }
  auto devnull = AboveStdio(null_fd, "/dev/null");
  if (!devnull) return StartFail(StartStage::kStart, devnull.error());
  auto report = MakePipe("exec error");
  if (!report) return StartFail(StartStage::kStart, report.error());

  std::vector<std::string> argv_strings{spec.name};
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  const std::vector<char*> argv = CStrings(argv_strings);
  const std::vector<char*> envp = CStrings(spec.env);
  std::optional<ExecCredentials> account;
  if (spec.account) {
    account = ExecCredentials{.uid = spec.account->uid,
                              .gid = spec.account->gid,
                              .groups = spec.account->groups.data(),
                              .group_count = spec.account->groups.size(),
                              .home = spec.account->home.c_str()};
  }
  const ExecPlan plan{.path = exec_path.c_str(),
                      .argv = argv.data(),
                      .envp = envp.data(),
                      .stdin_fd = devnull->get(),
                      .stdout_fd = out ? out->write.get() : STDOUT_FILENO,
                      .stderr_fd = err ? err->write.get() : devnull->get(),
                      .error_fd = report->write.get(),
                      .program_fd = program ? program->get() : -1,
                      .own_session = !spec.on_terminal,
                      .root_credentials = spec.root_credentials,
                      .account = account ? &*account : nullptr};

  const std::expected<pid_t, int> pid = Spawn(plan);
  if (!pid) return StartFail(StartStage::kStart, StartError(*path, pid.error()));

  if (out) fs::CloseWrapper(out->write, err->write);
  fs::CloseWrapper(report->write, *devnull);
  if (program) program->Close();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report->read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ChildProcess child(*pid, out ? std::move(out->read) : fs::LoggedFd(),
                     err ? std::move(err->read) : fs::LoggedFd());
  if (n == sizeof child_errno) {
    child.ReapBlocking();
    return StartFail(StartStage::kStart, StartError(*path, child_errno));
  }
  // A program on the terminal is in the installer's process group: the keys
  // typed there reach it without being passed on.
  if (!spec.on_terminal) interrupt_internal::SetRunningChild(*pid);
  return child;
}

int ChildProcess::Wait() {
  if (!reaped_) ReapBlocking();
  return wait_status_;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      wait_status_(other.wait_status_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  ReapBlocking();
}

bool ChildProcess::TryReap() {
  if (reaped_) return true;
  // Looked at without reaping: the child's number stays its own until it is forgotten.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0 && info.si_pid == 0) return false;
  // ECHILD: someone else reaped it (SIGCHLD ignored); nothing more to learn.
  ReapBlocking();
  return true;
}

void ChildProcess::ReapBlocking() {
  interrupt_internal::ForgetChild(pid_);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  wait_status_ = r == pid_ ? status : 0;
}

// What one run has read so far and how it stands.
struct ChildProcess::RunState {
  explicit RunState(OutputSink& sink) : sink(sink), buffer(kReadChunk, '\0') {}

  void Fail(Error error) {
    if (!outcome.read_error) outcome.read_error = std::move(error);
    delivering = false;
  }
  void Deliver(Stream stream, std::string_view bytes) {
    if (!delivering) return;
    if (auto written = sink.Write(stream, bytes); !written) Fail(written.error());
  }
  void End(Stream stream, fs::LoggedFd& fd) {
    fd.Close();
    if (!delivering) return;
    if (auto ended = sink.End(stream); !ended) Fail(ended.error());
  }

  OutputSink& sink;
  std::string buffer;
  RunOutcome outcome;
  // False after the sink refused something: the rest is read and dropped.
  bool delivering = true;
  std::optional<Clock::time_point> grace_end;
  std::chrono::milliseconds reap_wait{1};
};

RunOutcome ChildProcess::Run(const Context& ctx, OutputSink& sink) {
  RunState state(sink);
  while (true) {
    const Clock::time_point now = Clock::now();
    if (!reaped_ && !state.outcome.killed && ctx.Done()) {
      ::kill(pid_, SIGKILL);
      state.outcome.killed = true;
    }
    if (!reaped_ && TryReap()) state.grace_end = now + kPipeGracePeriod;
    const bool open = out_.valid() || err_.valid();
    if (!open && reaped_) break;
    if (open && reaped_ && now >= *state.grace_end) {
      // A process the child started still holds the pipes; its output is
      // not ours to wait for.
      state.outcome.abandoned_pipes = true;
      if (out_) state.End(Stream::kStdout, out_);
      if (err_) state.End(Stream::kStderr, err_);
      break;
    }
    ReadReady(NextWake(ctx, state, now), now, state);
  }
  state.outcome.wait_status = wait_status_;
  return std::move(state.outcome);
}

Clock::time_point ChildProcess::NextWake(const Context& ctx, RunState& state,
                                         Clock::time_point now) const {
  if (reaped_) return *state.grace_end;
  Clock::time_point wake = now + kReapInterval;
  if (!out_ && !err_) {
    // Both streams are closed but the child has not been reaped yet:
    // usually it is just finishing its exit, so look again soon.
    wake = now + state.reap_wait;
    state.reap_wait = std::min(state.reap_wait * 2, kReapInterval);
  }
  if (!state.outcome.killed && ctx.deadline()) wake = std::min(wake, *ctx.deadline());
  return wake;
}

void ChildProcess::ReadReady(Clock::time_point wake, Clock::time_point now, RunState& state) {
  struct Watched {
    Stream stream;
    fs::LoggedFd* fd;
  };
  pollfd fds[2];
  Watched watched[2];
  nfds_t count = 0;
  for (const Watched w : {Watched{Stream::kStdout, &out_}, Watched{Stream::kStderr, &err_}}) {
    if (!w.fd->valid()) continue;
    fds[count] = {w.fd->get(), POLLIN, 0};
    watched[count++] = w;
  }
  const int ready = ::poll(fds, count, MillisecondsUntil(wake, now));
  if (ready < 0) {
    if (errno == EINTR) return;
    state.Fail(
        Error(fmt::format("poll: {}", gotext::ErrnoText(errno)), ErrorKind::kGeneric, errno));
    fs::CloseWrapper(out_, err_);
    return;
  }
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    const ssize_t n = ::read(fds[i].fd, state.buffer.data(), state.buffer.size());
    if (n > 0) {
      state.Deliver(watched[i].stream, std::string_view(state.buffer.data(), n));
    } else if (n == 0) {
      state.End(watched[i].stream, *watched[i].fd);
    } else if (errno != EINTR && errno != EAGAIN) {
      state.Fail(
          Error(fmt::format("read: {}", gotext::ErrnoText(errno)), ErrorKind::kGeneric, errno));
      watched[i].fd->Close();
    }
  }
}

}  // namespace zelvora::proc
