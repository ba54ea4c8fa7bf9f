// The stand-in for every host program of the simulated host (installed as
// /usr/libexec/simhost/stub and linked at each program's path). It hands the call to
// the host's stand-in server (stub_server.py), which answers it in a process of its own
// with the stand-ins already loaded, and ends as that process ended: the program that
// made the call sees one child with its arguments, streams, status and signals.
//
// The call goes over the server's socket: this process's standard streams and working
// directory as descriptors, then its parent (the caller, which a rule may signal), umask,
// credentials, arguments and environment, each field ended by a NUL byte. The server
// answers "pid N" (the process that runs the call), then "exit N" or "signal N". A
// signal that would end this process goes on to that process instead, so the call ends
// as it would have ended here; when this process is killed, the server kills that one.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stub_socket.h"

extern char** environ;

namespace {

using zelvora::simhost::kStubSocketName;
constexpr int kPassedOn[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int kFailed = 127;

volatile sig_atomic_t call_pid = 0;

void PassOn(int number) {
  if (call_pid > 0) ::kill(call_pid, number);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "simhost stub: %s: %s\n", what, std::strerror(errno));
  _exit(kFailed);
}

sigset_t PassedOnSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kPassedOn) sigaddset(&set, number);
  return set;
}

void Add(std::string& request, std::string_view field) {
  request.append(field);
  request.push_back('\0');
}

void Add(std::string& request, long long number) { Add(request, std::to_string(number)); }

// The fields after the descriptors; `present` says which of 0, 1 and 2 are open.
std::string Request(int argc, char** argv, unsigned present) {
  std::string request;
  Add(request, present);
  Add(request, ::getppid());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  Add(request, mask);
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  ::getresuid(&ruid, &euid, &suid);
  ::getresgid(&rgid, &egid, &sgid);
  for (long long id : {ruid, euid, suid}) Add(request, id);
  for (long long id : {rgid, egid, sgid}) Add(request, id);
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  groups.resize(
      static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
  Add(request, static_cast<long long>(groups.size()));
  for (gid_t group : groups) Add(request, group);
  Add(request, argc);
  for (int i = 0; i < argc; ++i) Add(request, argv[i]);
  for (char** entry = environ; *entry != nullptr; ++entry) Add(request, *entry);
  return request;
}

int Connect() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, kStubSocketName.data(), kStubSocketName.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kStubSocketName.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    Fail("the simulated host's stand-in server does not answer");
  }
  return fd;
}

// Sends the length of the request and the descriptors in one message, then the request.
void Send(int socket, const std::string& request, const std::vector<int>& fds) {
  const std::string length = std::to_string(request.size()) + "\n";
  iovec part{const_cast<char*>(length.data()), length.size()};
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  if (::sendmsg(socket, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(length.size())) {
    Fail("send the call");
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("send the call");
    sent += static_cast<std::size_t>(n);
  }
}

// One line of the server's answer, without its line feed; empty at the end of the stream.
std::string ReadLine(int socket) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(socket, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

int NumberAfter(const std::string& line, std::string_view word) {
  if (!line.starts_with(word)) {
    errno = EPROTO;
    Fail("the stand-in server's answer");
  }
  return std::atoi(line.c_str() + word.size());
}

[[noreturn]] void EndAs(const std::string& how) {
  if (how.starts_with("signal ")) {
    const int number = NumberAfter(how, "signal ");
    ::signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(number);
    _exit(128 + number);
  }
  _exit(NumberAfter(how, "exit "));
}

}  // namespace

int main(int argc, char** argv) {
  // Held back until the call has a process to pass them on to.
  const sigset_t passed_on = PassedOnSet();
  ::sigprocmask(SIG_BLOCK, &passed_on, nullptr);

  std::vector<int> fds;
  unsigned present = 0;
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) continue;
    present |= 1u << fd;
    fds.push_back(fd);
  }
  const int cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cwd < 0) Fail("open the working directory");
  fds.push_back(cwd);

  const int socket = Connect();
  Send(socket, Request(argc, argv, present), fds);
  ::close(cwd);

  call_pid = NumberAfter(ReadLine(socket), "pid ");
  struct sigaction action {};
  action.sa_handler = PassOn;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : kPassedOn) ::sigaction(number, &action, nullptr);
  ::sigprocmask(SIG_UNBLOCK, &passed_on, nullptr);

  const std::string how = ReadLine(socket);
  ::sigprocmask(SIG_BLOCK, &passed_on, nullptr);
  if (how.empty()) {
    errno = EPIPE;
    Fail("the stand-in server ended during the call");
  }
  EndAs(how);
}
