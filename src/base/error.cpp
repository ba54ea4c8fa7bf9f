/*
 * Builds errors and searches their chains. Each wrapped error shares ownership of an immutable
 * copy of its cause, while its message already holds the whole text; Is and FindErrno follow the
 * causes from the outermost error inwards.
 */
#include "base/error.h"

#include <cerrno>
#include <utility>

#include "base/gotext.h"

namespace zelvora {

Error::Error(std::string message, ErrorKind kind, int sys_errno)
    : message_(std::move(message)), kind_(kind), sys_errno_(sys_errno) {}

Error Error::Wrap(std::string_view context, const Error& cause, ErrorKind kind) {
  std::string message(context);
  message += ": ";
  message += cause.message();
  // The wrapper's own sys_errno_ stays 0, which lets FindErrno pass over it to the cause; an
  // ENOENT error wrapped as kGeneric still answers Is(kNotExist) with true.
  Error wrapped(std::move(message), kind);
  wrapped.cause_ = std::make_shared<const Error>(cause);
  return wrapped;
}

Error Error::FromErrno(int err) {
  return Error(gotext::ErrnoText(err), err == ENOENT ? ErrorKind::kNotExist : ErrorKind::kGeneric,
               err);
}

Error Error::FromErrno(int err, std::string_view op, std::string_view path) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += gotext::ErrnoText(err);
  return Error(std::move(message), err == ENOENT ? ErrorKind::kNotExist : ErrorKind::kGeneric, err);
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

int Error::FindErrno() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->sys_errno_ != 0) return e->sys_errno_;
  }
  return 0;
}

}  // namespace zelvora
