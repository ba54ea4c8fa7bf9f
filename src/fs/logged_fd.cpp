/*
 * Close passes the text of a failed UniqueFd close to LogCloseFailure, so neither callers nor the
 * destructor see an error.
 */
#include "fs/logged_fd.h"

#include <fmt/format.h>

#include "logger/logger.h"

namespace zelvora::fs {

void LogCloseFailure(std::string_view reason) {
  logger::Get().log.Error(fmt::format("failed to close output resource: {}", reason));
}

void LoggedFd::Close() {
  if (Status closed = fd_.Close(); !closed) LogCloseFailure(closed.error().message());
}

}  // namespace zelvora::fs
