"""State of the simulated host's stubs: the files under /var/lib/simhost (or, while a case
is laid out from outside the host, under the case's state/ folder), the output streams,
and the journal that journalctl prints."""

import json
import os
import sys

# Where the state files are; the lay-out of a case points it at the case's folder.
STATE = "/var/lib/simhost"
# The stand-in program that every host program of the simulated host links to.
STUB = "/usr/libexec/simhost/stub"
# The build machine's own /usr/bin, bound read-only inside the host: the real MariaDB
# clients stay reachable there while the host shows them only once their package is in.
HOST_BIN = "/usr/libexec/simhost/host-bin"


def state_path(name):
    return os.path.join(STATE, name)


def open_shared(name, flags):
    """A state file that the calls of every account write to (the panel's php runs as the
    panel's account): made readable and writable by all, whoever makes it first."""
    mask = os.umask(0)
    try:
        return os.open(state_path(name), flags | os.O_CREAT, 0o666)
    finally:
        os.umask(mask)


def append_shared(name, text):
    fd = open_shared(name, os.O_WRONLY | os.O_APPEND)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


def load(name, default):
    try:
        with open(state_path(name)) as f:
            return json.load(f)
    except FileNotFoundError:
        return default


def save(name, value):
    tmp = state_path(name + ".tmp")
    with open(tmp, "w") as f:
        json.dump(value, f, indent=1)
    os.replace(tmp, state_path(name))


def out(text):
    sys.stdout.write(text)


def err(text):
    sys.stderr.write(text)


def journal(unit, line):
    with open(state_path("journal.log"), "a") as f:
        f.write("%s\t%s\n" % (unit, line))


def host_settings():
    """The case's description of the host: {"os": "almalinux-8", "packages": [...]}."""
    settings = load("host.json", {})
    settings.setdefault("os", "almalinux-8")
    settings.setdefault("packages", [])
    return settings
