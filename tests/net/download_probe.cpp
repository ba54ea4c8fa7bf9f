// download_probe LOG_DIR URL FILE: one download as the installer makes it
// (DownloadFile with the installer's own options), its log kept in
// LOG_DIR instead of /var/log/zelvora. Prints "downloaded" or the error on
// standard output; exits 0 or 1. The progress tests run it under a
// pseudo-terminal and with plain pipes.
#include <string>

#include "base/output.h"
#include "logger/logger.h"
#include "net/download.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    zelvora::WriteErr("usage: download_probe LOG_DIR URL FILE\n");
    return 2;
  }
  zelvora::logger::Options log;
  log.directory = std::string(argv[1]) + "/";
  zelvora::logger::UseForTesting(log);
  const zelvora::Status done = zelvora::net::DownloadFile(argv[3], argv[2], 1 << 30);
  zelvora::WriteOut(done ? "downloaded\n" : done.error().message() + "\n");
  return done ? 0 : 1;
}
