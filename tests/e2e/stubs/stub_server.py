#!/usr/bin/python3 -IS
"""The stand-in server of the simulated host: stub_server.py LISTENER_FD READY_FD.

Every host program that the host stands in for is the small compiled client (stub_client.cpp)
at /usr/libexec/simhost/stub. It hands its call to this server over the abstract socket
"zelvora-simhost-stub" (one per network namespace, so one per host), and the server answers
the call in a process forked for it, with the stand-ins (stub.py) loaded once for the whole
host: that process takes the caller's standard streams, working directory, umask,
credentials, arguments and environment, runs the stand-in as it would run on its own, and the
client ends as that process ended. The process that made the call (which a rule may signal)
is the client's parent; a client that is killed takes its call's process with it.

The sandbox listens on the socket before it starts this server and hands it the listening
descriptor LISTENER_FD, so calls made while the server starts wait in the socket's queue.
Writes "ready" to the descriptor READY_FD once it serves; it ends with the host."""

import os
import selectors
import signal
import socket
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
# The stand-ins' modules, compiled once for every host of the build where there is a cache.
CACHE = "/var/cache/simhost"
sys.pycache_prefix = os.path.join(CACHE if os.path.isdir(CACHE) else "/var/lib/simhost", "pycache")

import stub  # noqa: E402

REQUEST_SECONDS = 10  # a client sends its whole call at once
MAX_REQUEST = 16 << 20


def read_request(conn):
    """The call's fields and the descriptors that came with it (0, 1, 2 as present, then
    the working directory)."""
    conn.settimeout(REQUEST_SECONDS)
    head, fds, _, _ = socket.recv_fds(conn, 64, 4)
    while b"\n" not in head:
        more = conn.recv(64)
        if not more:
            raise ConnectionError("the call ended before its length")
        head += more
    length, _, data = head.partition(b"\n")
    length = int(length)
    if length > MAX_REQUEST:
        raise ConnectionError("a call of %d bytes" % length)
    while len(data) < length:
        more = conn.recv(length - len(data))
        if not more:
            raise ConnectionError("the call ended early")
        data += more
    return data.split(b"\0")[:-1], fds


class Fields:
    def __init__(self, fields):
        self.fields, self.at = fields, 0

    def take(self):
        self.at += 1
        return self.fields[self.at - 1]

    def number(self):
        return int(self.take())

    def numbers(self, count):
        return [self.number() for _ in range(count)]


def run_call(fields, fds):
    """In the call's own process: becomes the caller's program and runs the stand-in."""
    f = Fields(fields)
    present = f.number()
    streams = [n for n in range(3) if present & (1 << n)]
    for target, fd in zip(streams, fds):
        os.dup2(fd, target)
    for target in set(range(3)) - set(streams):
        os.close(target)
    os.fchdir(fds[-1])
    for fd in fds:
        if fd not in streams:
            os.close(fd)
    stub.CALLER = f.number()
    os.umask(f.number())
    uids, gids = f.numbers(3), f.numbers(3)
    os.setgroups(f.numbers(f.number()))
    os.setresgid(*gids)
    # A call run as another account keeps root as its saved user id, so that a rule's
    # signal still reaches the caller, root's installer (stub.signal_caller).
    os.setresuid(uids[0], uids[1], 0 if os.geteuid() == 0 else uids[2])
    argv = [os.fsdecode(a) for a in (f.take() for _ in range(f.number()))]
    os.environ.clear()
    for entry in f.fields[f.at:]:
        name, _, value = entry.partition(b"=")
        os.environb[name] = value
    sys.argv = argv
    try:
        status = stub.main()
    except SystemExit as e:
        status = e.code
    except BaseException:  # noqa: B902 - the stand-in's own failure, as python3 reports it
        traceback.print_exc()
        status = 1
    if status is None:
        status = 0
    elif not isinstance(status, int):
        print(status, file=sys.stderr)
        status = 1
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    os._exit(status & 0xFF)


class Server:
    def __init__(self, listener):
        self.listener = listener
        self.selector = selectors.DefaultSelector()
        self.selector.register(listener, selectors.EVENT_READ, self.accept)

    def serve(self):
        while True:
            for key, _ in self.selector.select():
                key.data(key.fileobj)

    def accept(self, listener):
        conn, _ = listener.accept()
        pid, fds = None, []
        try:
            fields, fds = read_request(conn)
            pid = os.fork()
            if pid == 0:
                try:
                    listener.close()
                    conn.close()
                    run_call(fields, fds)
                finally:
                    os._exit(1)
            conn.sendall(b"pid %d\n" % pid)
        except (OSError, ValueError, IndexError) as e:
            print("stub server: a call failed: %s" % e, file=sys.stderr, flush=True)
            conn.close()
            if pid is not None:  # its client is gone
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            return
        finally:
            for fd in fds:
                os.close(fd)
        conn.setblocking(False)
        pidfd = os.pidfd_open(pid)
        call = (pid, pidfd, conn)
        self.selector.register(pidfd, selectors.EVENT_READ, lambda _: self.ended(call))
        self.selector.register(conn, selectors.EVENT_READ, lambda _: self.dropped(call))

    def ended(self, call):
        pid, pidfd, conn = call
        _, status = os.waitpid(pid, 0)
        self.selector.unregister(pidfd)
        os.close(pidfd)
        if conn.fileno() >= 0:
            self.selector.unregister(conn)
            if os.WIFSIGNALED(status):
                how = b"signal %d\n" % os.WTERMSIG(status)
            else:
                how = b"exit %d\n" % os.WEXITSTATUS(status)
            try:
                conn.setblocking(True)
                conn.sendall(how)
            except OSError:
                pass  # the client is gone
            conn.close()

    def dropped(self, call):
        """The client went away before its call ended (SIGKILL, say): so does the call."""
        pid, _, conn = call
        if conn.fileno() < 0:
            return  # the call ended in the same wait, and its answer was sent
        self.selector.unregister(conn)
        conn.close()
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    listener = socket.socket(fileno=int(sys.argv[1]))
    ready = int(sys.argv[2])
    os.write(ready, b"ready\n")
    os.close(ready)
    Server(listener).serve()


if __name__ == "__main__":
    main()
