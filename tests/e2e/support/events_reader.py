#!/usr/bin/env python3
"""Runs a program with -events-fd on a pipe whose reader misbehaves.

  events_reader.py closed|one|full <program> [arguments...]

closed: the read end is closed before the program starts; one: one line is
read, then the read end is closed; full: the pipe is filled to its brim
before the program starts and never read. The program's standard streams are
this script's; its exit status is this script's.
"""

import fcntl
import os
import subprocess
import sys

PIPE_BYTES = 1 << 20


def main():
    mode, program, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    read_end, write_end = os.pipe()
    if mode == "closed":
        os.close(read_end)
    elif mode == "full":
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        os.set_blocking(write_end, False)
        try:
            while True:
                os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
    child = subprocess.Popen(
        [program, "-events-fd", str(write_end)] + args, pass_fds=[write_end]
    )
    os.close(write_end)
    if mode == "one":
        with os.fdopen(read_end, "rb") as reader:
            reader.readline()
    status = child.wait()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
