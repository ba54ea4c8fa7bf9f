// Errors are values: every operation that can fail returns Result<T> or Status.
// An Error carries its full message (the caller's words first, then ": " and the
// inner message), the wrapped cause and a kind, so that a caller can ask whether
// any error in the chain is, say, the data stream ending early.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelvora {

enum class ErrorKind {
  kGeneric,
  kNotExist,           // the entry does not exist (ENOENT)
  kUnexpectedEof,      // a data stream ended before its announced length
  kTimeout,            // a time limit passed
  kRedirectLimit,      // an HTTP redirect chain was too long
  kUnsupportedScheme,  // a URL with a scheme we cannot fetch
  kUnknownAuthority,   // a server certificate from an untrusted authority
  kVerification,       // a release archive failed its signature check
  kTooLarge,           // a response body passed the size its caller allows
  kRefused,            // checks refused the host; their report is already shown
  kInterrupted,        // SIGINT or SIGTERM stopped the installation
  kHostProgram,        // a host program ended with a failing status or a signal
  kDownload,           // a download failed (server, network, or the copy of its body)
  kDatabase,           // the database server refused or lost a connection or statement
  kJournal,            // the installation journal could not be kept
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric, int sys_errno = 0);

  // "context: cause", keeping cause as the inner error of the chain.
  static Error Wrap(std::string_view context, const Error& cause,
                    ErrorKind kind = ErrorKind::kGeneric);
  // The operating system's error for errno `err`, in the lower-case wording
  // operators see from the system's own tools ("no such file or directory").
  static Error FromErrno(int err);
  // A failed operation on a path: "open /etc/os-release: no such file or directory".
  static Error FromErrno(int err, std::string_view op, std::string_view path);

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int sys_errno() const { return sys_errno_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the kind.
  bool Is(ErrorKind kind) const;
  // The first errno found along the chain, or 0.
  int FindErrno() const;

 private:
  std::string message_;
  ErrorKind kind_;
  int sys_errno_;
  std::shared_ptr<const Error> cause_;
};

// std::expected that must be looked at: a result dropped on the floor is a
// compile error, so that no failure goes unseen.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // What the monadic operations of std::expected return.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> WrapFail(std::string_view context, const Error& cause,
                                       ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected<Error>(Error::Wrap(context, cause, kind));
}
inline std::unexpected<Error> ErrnoFail(int err, std::string_view op, std::string_view path) {
  return std::unexpected<Error>(Error::FromErrno(err, op, path));
}

}  // namespace zelvora
