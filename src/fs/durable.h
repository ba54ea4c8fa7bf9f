// What the installer wrote reaches the disk before it says so: the journal's
// "done" line follows only what would survive a power cut. A file written whole
// is synced before its rename and its directory after (pending_file.h); the
// files of an archive are written back together (WriteBack); what host
// programs wrote is flushed with syncfs on each file system concerned
// (SyncFileSystemsOf).
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/logged_fd.h"

namespace zelvora::fs {

// Flushes the entries of the directory dirfd (a descriptor of any kind, O_PATH
// too) to the disk; `shown` names it in messages.
Status SyncDirectory(int dirfd, std::string_view shown);

// Many files written one after another and made durable together, without a
// blocking sync per file: each file's write-back starts when it is handed over
// (its content already complete and its name in place), and Finish waits for
// all of them, then flushes the directories that got new names. Past a few
// hundred open files or directories the ones held so far are finished first.
class WriteBack {
 public:
  WriteBack() = default;
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;

  // Starts writing the file's content to the disk and keeps the descriptor
  // until Finish; `file` is the path in messages.
  Status Add(LoggedFd file, std::string file_path);
  // A directory (any descriptor of it) whose entries Finish flushes, once
  // however often it is named.
  Status AddDirectory(int dirfd, std::string_view shown);
  // Waits for every file's content, then flushes the directories.
  Status Finish();

 private:
  struct Held {
    LoggedFd fd;
    std::string path;
  };
  struct Directory {
    dev_t dev;
    ino_t ino;
    LoggedFd fd;
    std::string path;
  };
  Status FinishFiles();

  std::vector<Held> files_;
  std::vector<Directory> directories_;
};

// syncfs on each distinct file system that holds one of the paths (a path
// that does not exist is passed over): what host programs wrote there reaches
// the disk, without knowing which files they wrote.
Status SyncFileSystemsOf(std::span<const std::string_view> paths);

}  // namespace zelvora::fs
