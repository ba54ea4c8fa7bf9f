#!/usr/bin/python3 -IS
"""Stand-ins for the RHEL 8 host programs on the simulated host.

The host's stand-in server (stub_server.py) loads this module once and runs main() for
each call that the client linked at every path the installer runs hands it; the name the
program was started under picks the program. Every call is appended to the calls log, then
the case's rules may answer it (output and exit status), and otherwise the program
behaves like the real one on a fresh AlmaLinux 8 host, keeping its state in files
under /var/lib/simhost:

  calls.jsonl    one JSON array per call: the program's name and its arguments
  rules.json     [{"program", "args" (shell pattern over the arguments joined by
                 blanks, default "*"), "status", "stdout", "stderr", "times", "skip",
                 "hold", "signal"}]: the first rule that matches answers the call instead
                 of the program (a rule with "skip" N lets its first N matching calls
                 pass); a failed "systemctl start/restart" answered so adds the unit's
                 journal; with "hold" (a path) the call ends only once that path exists
                 (two minutes at most), so that a case can keep a program sitting in it;
                 with "signal" N the stub first sends signal N to the program that made
                 the call (9 kills the installer in the middle of the call);
                 with "after": true the rule does not answer: the program does its work,
                 and only then come the rule's signal and hold (a kill after the call has
                 had its effect, before the caller hears of it)
  signals.log    "<program> <arguments> <signal number>" for each SIGINT or SIGTERM that
                 a stub received while it ran or held; the stub then ends as that
                 signal's default action would be reported, with status 128 + N
  php-runs.jsonl one JSON object per php call: its "args" and what it ran with, "uid",
                 "gid", "groups", "cwd" and "env" (the panel's updater must run as the
                 panel's account, never as root)
  host.json      the case's host: {"os": "almalinux-8", "packages": [added packages]},
                 and "real_packages": true where the real dnf and rpm run (this program
                 then stands for neither, and the service manager knows the units whose
                 files the installed packages brought)
  rpmdb.json     installed packages [{"name", "version", "release", "arch"}]; until the
                 first change, the fresh host's (simhost_packages.py) and host.json's
  services.json  {"unit": {"active": bool, "enabled": bool}}
  tap.json       {"script", "refuse"[, "stall", "signal"]}: a statement tap the mariadb
                 unit puts in front of the server's socket (its statements logged to
                 tap.log; a stalled statement's signal noted in signals-sent.log)
  journal.log    "unit<TAB>line" entries that journalctl prints
  nft.json       the nftables ruleset that nft lists
  sysctl.json, selinux, rpm-keys.json

Repository settings and disabled modules live where dnf keeps them: /etc/yum.repos.d
and /etc/dnf/modules.d. Run as "stub lay-out CASE_DIR" from outside the host, it lays
the files of the fresh host's packages into the case's layer.
"""

import fcntl
import fnmatch
import json
import os
import sys
import time

if __name__ == "__main__":
    sys.dont_write_bytecode = True  # the lay-out, run from the sources: leave no bytecode there
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

import simhost_state  # noqa: E402
from simhost_datadir import prepare_datadir  # noqa: E402
from simhost_packages import dnf, lay_out, packages, rpm, units_of  # noqa: E402
from simhost_panel import php, update  # noqa: E402
from simhost_state import (HOST_BIN, append_shared, err, journal, load, open_shared,  # noqa: E402
                           out, save, state_path)

NESTED = "SIMHOST_STUB_NESTED"
KERNEL_RELEASE = "4.18.0-513.24.1.el8_9.x86_64"
BASE_UNITS = ["firewalld", "NetworkManager", "sshd"]
# What firewalld has loaded on a fresh host, until the ruleset is flushed.
FIREWALLD_RULESET = """table inet firewalld {
	chain filter_INPUT {
		type filter hook input priority filter + 10; policy accept;
		ct state established,related accept
		iifname "lo" accept
		tcp dport 22 ct state new,untracked accept
		reject with icmpx type admin-prohibited
	}
}
"""


def record_call(program, args):
    append_shared("calls.jsonl", json.dumps([program] + args) + "\n")


def record_credentials(args):
    append_shared("php-runs.jsonl", json.dumps({
        "args": args, "uid": os.getuid(), "gid": os.getgid(), "groups": sorted(os.getgroups()),
        "cwd": os.getcwd(), "env": dict(os.environ)}) + "\n")


# The process that made the call (the client's parent), set by the server for each call.
CALLER = None
HOLD_LIMIT = 120  # seconds a held call waits at most for its release
held = None  # the release path of the rule that answered this call, if it holds
after_work = None  # the "after" rule whose signal and hold follow the program's work


def wait_for_release(path):
    deadline = time.monotonic() + HOLD_LIMIT
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)


def answer_by_rule(program, args):
    """Answers the call from the first matching rule; None when no rule matches, or
    when the rule that matches comes after the program's work (after_work)."""
    global held, after_work
    rules = load("rules.json", [])
    joined = " ".join(args)
    for rule in rules:
        if rule.get("program") != program or not fnmatch.fnmatchcase(joined, rule.get("args", "*")):
            continue
        if rule.get("skip", 0) > 0:
            rule["skip"] -= 1
            save("rules.json", rules)
            continue
        if "times" in rule:
            if rule["times"] <= 0:
                continue
            rule["times"] -= 1
            save("rules.json", rules)
        if rule.get("after"):
            after_work = rule
            return None
        signal_caller(rule)
        out(rule.get("stdout", ""))
        err(rule.get("stderr", ""))
        held = rule.get("hold")
        status = int(rule.get("status", 0))
        if program == "systemctl" and status != 0:
            journal_failed_start(args)
        return status
    return None


def signal_caller(rule):
    """Sends the rule's signal, if any, to the program that made the call; the rule is
    spent (saved) before the caller hears of it."""
    if not rule.get("signal"):
        return
    caller, signum = CALLER or os.getppid(), int(rule["signal"])
    try:
        os.kill(caller, signum)
    except PermissionError:
        # A call run as another account (the panel's updater) signals root's installer
        # as root, which its saved user id allows.
        euid = os.geteuid()
        os.seteuid(0)
        try:
            os.kill(caller, signum)
        finally:
            os.seteuid(euid)


def journal_failed_start(args):
    """What systemd journals when a unit fails to start, for a start or restart that a
    rule fails, so that the journal the installer attaches to the failure has lines."""
    words = [a for a in args if not a.startswith("-")]
    if words[:1] not in (["start"], ["restart"]):
        return
    for unit in (unit_name(u) for u in words[1:]):
        journal(unit, "Starting %s..." % unit)
        journal(unit, "%s.service: Main process exited, code=exited, status=1/FAILURE" % unit)
        journal(unit, "%s.service: Failed with result 'exit-code'." % unit)
        journal(unit, "Failed to start %s." % unit)


def unit_name(arg):
    return arg[:-len(".service")] if arg.endswith(".service") else arg


UNIT_DIR = "/usr/lib/systemd/system/"


def known_units():
    if not simhost_state.host_settings().get("real_packages"):
        return units_of(p["name"] for p in packages())
    # A host with the real package manager: the unit files its packages installed.
    sys.path.append("/usr/lib/python3/dist-packages")
    import rpm
    units = set()
    for header in rpm.TransactionSet().dbMatch():
        for path in header[rpm.RPMTAG_FILENAMES]:
            if path.startswith(UNIT_DIR) and path.endswith(".service"):
                units.add(path[len(UNIT_DIR):-len(".service")])
    return units


def services():
    state = load("services.json", None)
    if state is None:
        state = {u: {"active": True, "enabled": True} for u in BASE_UNITS}
    return state


MARIADB_DATADIR = "/var/lib/mysql"
MARIADB_SOCKET = "/var/lib/mysql/mysql.sock"
MARIADB_PID_FILE = "/run/mariadb/mariadb.pid"
MARIADB_LOG = "/var/log/mariadb/mariadb.log"


def mariadb_pid():
    """The running server's process, as its pid file names it. A file left by the server of
    an earlier run of the host (which died with that host) may name a process of this run,
    this very call among them: only a process that is the server counts."""
    try:
        with open(MARIADB_PID_FILE) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() != "mariadbd":
                return None
        return pid
    except (OSError, ValueError):
        return None


def socket_answers(path):
    import socket
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def start_mariadb():
    """Starts the real MariaDB server the way RHEL 8's unit does: prepares an empty
    data directory first, then runs the server with the options of /etc/my.cnf."""
    import pwd
    import subprocess
    import time
    if mariadb_pid() is not None:
        return None
    mysql = pwd.getpwnam("mysql")
    for d in (MARIADB_DATADIR, "/run/mariadb", "/var/log/mariadb"):
        os.makedirs(d, exist_ok=True)
        os.chown(d, mysql.pw_uid, mysql.pw_gid)
    devnull = open(os.devnull, "r+")
    if not os.path.exists(os.path.join(MARIADB_DATADIR, "mysql")):
        failure = prepare_datadir(MARIADB_DATADIR)
        if failure is not None:
            return failure
    log = open(MARIADB_LOG, "a")
    server = subprocess.Popen(["/usr/sbin/mariadbd", "--user=mysql"], stdin=devnull, stdout=log,
                              stderr=log, start_new_session=True)
    for _ in range(600):
        if socket_answers(MARIADB_SOCKET):
            return start_tap()
        if server.poll() is not None:
            break
        time.sleep(0.05)
    with open(MARIADB_LOG) as f:
        return f.read().splitlines()[-5:]


def start_tap():
    """Puts the case's statement tap (tap.json: its script and the prefix of the statement
    it refuses) in front of the server's socket; it logs every statement to tap.log and
    lives as long as the host. None once it listens, else why not."""
    import subprocess
    tap = load("tap.json", None)
    if tap is None:
        return None
    devnull = open(os.devnull, "r+")
    argv = ["/usr/bin/python3", tap["script"], "--socket", MARIADB_SOCKET, "--log",
            state_path("tap.log"), "--refuse", tap["refuse"]]
    if tap.get("stall"):
        argv += ["--stall", tap["stall"], "--signal", str(tap["signal"]), "--signal-log",
                 state_path("signals-sent.log")]
    started = subprocess.Popen(
        argv,
        stdin=devnull, stdout=subprocess.PIPE, stderr=devnull, start_new_session=True)
    if started.stdout.readline() != b"ready\n":
        return ["the statement tap did not get ready"]
    return None


def stop_mariadb():
    import signal
    import time
    pid = mariadb_pid()
    if pid is None:
        return
    os.kill(pid, signal.SIGTERM)
    for _ in range(600):
        try:
            os.kill(pid, 0)
        except OSError:
            return
        time.sleep(0.05)


def systemctl(args):
    words = [a for a in args if not a.startswith("-")]
    if not words:
        return 0
    command, units = words[0], [unit_name(u) for u in words[1:]]
    if command in ("daemon-reload", "daemon-reexec"):
        return 0
    state = services()
    known = known_units()
    status = 0
    for unit in units:
        entry = state.setdefault(unit, {"active": False, "enabled": False})
        service = unit + ".service"
        wants = "/etc/systemd/system/multi-user.target.wants/" + service
        if command in ("start", "restart", "stop", "enable", "disable") and unit not in known:
            state.pop(unit, None)
            if command == "stop":
                err("Failed to stop %s: Unit %s not loaded.\n" % (service, service))
                status = 5
            elif command in ("start", "restart"):
                err("Failed to %s %s: Unit %s not found.\n" % (command, service, service))
                status = 5
            else:
                err("Failed to %s unit: Unit file %s does not exist.\n" % (command, service))
                status = 1
            continue
        if command in ("start", "restart"):
            if unit == "mariadb":
                if command == "restart":
                    stop_mariadb()
                failure = start_mariadb()
                if failure is not None:
                    for line in failure:
                        journal(unit, line)
                    journal(unit, "mariadb.service: Failed with result 'exit-code'.")
                    err("Job for mariadb.service failed because the control process exited with "
                        "error code.\nSee \"systemctl status mariadb.service\" and \"journalctl "
                        "-xe\" for details.\n")
                    entry["active"] = False
                    status = 1
                    continue
            entry["active"] = True
            journal(unit, "Started %s." % unit)
        elif command == "stop":
            if unit == "mariadb":
                stop_mariadb()
            if entry["active"]:
                journal(unit, "Stopped %s." % unit)
            entry["active"] = False
        elif command == "enable":
            if not entry["enabled"]:
                err("Created symlink %s \u2192 /usr/lib/systemd/system/%s.\n" % (wants, service))
            entry["enabled"] = True
        elif command == "disable":
            if entry["enabled"]:
                err("Removed %s.\n" % wants)
            entry["enabled"] = False
        elif command == "is-active":
            out("active\n" if entry["active"] else "inactive\n")
            status = status or (0 if entry["active"] else 3)
        elif command == "is-enabled":
            out("enabled\n" if entry["enabled"] else "disabled\n")
            status = status or (0 if entry["enabled"] else 1)
        if not entry["active"] and not entry["enabled"] and unit not in known:
            state.pop(unit, None)
    save("services.json", state)
    return status


def journalctl(args):
    units, lines = [], 10
    for i, a in enumerate(args):
        if a in ("--unit", "-u") and i + 1 < len(args):
            units.append(unit_name(args[i + 1]))
        elif a == "-n" and i + 1 < len(args):
            lines = int(args[i + 1])
    try:
        with open(state_path("journal.log")) as f:
            entries = [l.rstrip("\n").split("\t", 1) for l in f]
    except FileNotFoundError:
        entries = []
    picked = [e[1] for e in entries if len(e) == 2 and (not units or e[0] in units)][-lines:]
    out("".join("Dec 15 04:00:00 node1 %s\n" % l for l in picked) if picked else "-- No entries --\n")
    return 0


def sysctl(args):
    values = load("sysctl.json", {})
    show = "-n" not in args
    for a in args:
        if a.startswith("-"):
            continue
        if "=" in a:
            key, _, value = a.partition("=")
            values[key.strip()] = value.strip()
            out("%s = %s\n" % (key.strip(), value.strip()))
        else:
            value = values.get(a, "0")
            out("%s = %s\n" % (a, value) if show else value + "\n")
    save("sysctl.json", values)
    return 0


def adduser(args):
    home = shell = name = None
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("-d", "-s", "-g", "-u", "-c", "-G") and i + 1 < len(args):
            if a == "-d":
                home = args[i + 1]
            elif a == "-s":
                shell = args[i + 1]
            i += 2
            continue
        if not a.startswith("-"):
            name = a
        i += 1
    if name is None:
        err("Usage: adduser [options] LOGIN\n")
        return 2
    with open("/etc/passwd") as f:
        passwd = [l.rstrip("\n").split(":") for l in f if l.strip()]
    if any(e[0] == name for e in passwd):
        err("adduser: user '%s' already exists\n" % name)
        return 9
    home = home or "/home/" + name
    shell = shell or "/bin/bash"
    uids = [int(e[2]) for e in passwd if len(e) > 2 and e[2].isdigit() and 1000 <= int(e[2]) < 60000]
    uid = max(uids) + 1 if uids else 1000
    with open("/etc/group") as f:
        groups = [l.split(":") for l in f if l.strip()]
    gids = {int(g[2]) for g in groups if len(g) > 2 and g[2].isdigit()}
    gid = uid
    while gid in gids:
        gid += 1
    with open("/etc/group", "a") as f:
        f.write("%s:x:%d:\n" % (name, gid))
    with open("/etc/passwd", "a") as f:
        f.write("%s:x:%d:%d::%s:%s\n" % (name, uid, gid, home, shell))
    if os.path.exists(home):
        err("adduser: warning: the home directory already exists.\n"
            "Not copying any file from skel directory into it.\n")
    else:
        os.makedirs(os.path.dirname(home) or "/", exist_ok=True)
        os.mkdir(home, 0o700)
        os.chown(home, uid, gid)
    return 0


def selinux_mode():
    try:
        with open(state_path("selinux")) as f:
            return f.read().strip()
    except FileNotFoundError:
        return "Enforcing"


def getenforce(args):
    out(selinux_mode() + "\n")
    return 0


def setenforce(args):
    if selinux_mode() == "Disabled":
        err("setenforce: SELinux is disabled\n")
        return 1
    mode = {"0": "Permissive", "1": "Enforcing", "Permissive": "Permissive",
            "Enforcing": "Enforcing"}.get(args[0] if args else "")
    if mode is None:
        err("usage:  setenforce [ Enforcing | Permissive | 1 | 0 ]\n")
        return 1
    with open(state_path("selinux"), "w") as f:
        f.write(mode + "\n")
    return 0




def virsh(args):
    if args[:1] == ["net-autostart"]:
        disable = "--disable" in args
        network = ([a for a in args[1:] if not a.startswith("-")] or [""])[0]
        if not os.path.exists("/etc/libvirt/qemu/networks/%s.xml" % network):
            err("error: failed to get network '%s'\nerror: Network not found: no network with "
                "matching name '%s'\n\n" % (network, network))
            return 1
        link = "/etc/libvirt/qemu/networks/autostart/%s.xml" % network
        if disable and os.path.lexists(link):
            os.remove(link)
        elif not disable and not os.path.lexists(link):
            os.symlink("/etc/libvirt/qemu/networks/%s.xml" % network, link)
        out("Network %s %s\n\n" % (network, "unmarked as autostarted" if disable
                                      else "marked as autostarted"))
    return 0


def nft(args):
    ruleset = load("nft.json", {"ruleset": FIREWALLD_RULESET})["ruleset"]
    if args == ["flush", "ruleset"]:
        save("nft.json", {"ruleset": ""})
    elif args == ["list", "ruleset"]:
        out(ruleset)
    return 0


def uname(args):
    info = os.uname()
    fields = {"-s": "Linux", "-n": info.nodename, "-r": KERNEL_RELEASE,
              "-v": "#1 SMP Thu Mar 14 10:26:15 EDT 2024", "-m": "x86_64", "-p": "x86_64",
              "-i": "x86_64", "-o": "GNU/Linux"}
    if "-a" in args:
        picked = list(fields.values())
    else:
        picked = [fields[a] for a in args if a in fields] or ["Linux"]
    out(" ".join(picked) + "\n")
    return 0


def systemd_detect_virt(args):
    out("kvm\n")
    return 0


def clear(args):
    if not os.environ.get("TERM"):
        err("TERM environment variable not set.\n")
        return 1
    out("\x1b[H\x1b[2J\x1b[3J")
    return 0


def nothing(args):
    return 0


def mysqladmin(args, real=HOST_BIN + "/mariadb-admin"):
    """The real client, with the socket that RHEL's build has compiled in."""
    sys.stdout.flush()
    lead = [a for a in args[:1] if a.startswith(("--defaults-file", "--defaults-extra-file",
                                                  "--no-defaults"))]
    argv = [real] + lead + ["--socket=" + MARIADB_SOCKET] + args[len(lead):]
    if after_work is None:
        os.execv(real, argv)
    # A rule waits for the client's work: run it as a child instead.
    import subprocess
    return subprocess.run(argv).returncode


PROGRAMS = {
    "dnf": dnf, "rpm": rpm, "systemctl": systemctl, "journalctl": journalctl,
    "sysctl": sysctl, "adduser": adduser, "getenforce": getenforce, "setenforce": setenforce,
    "virsh": virsh, "nft": nft, "systemd-detect-virt": systemd_detect_virt, "uname": uname,
    "clear": clear, "php": php, "mysqladmin": mysqladmin, "update": update,
    "mysql": lambda args: mysqladmin(args, HOST_BIN + "/mariadb"),
    "mariadb": lambda args: mysqladmin(args, HOST_BIN + "/mariadb"),
}


def record_signals(program, args):
    """A SIGINT or SIGTERM is written down with the call it ended, so that a case can
    see that the installer passed it on to the program it was running."""
    import signal

    def ended(number, frame):
        append_shared("signals.log", "%s %d\n" % (" ".join([program] + args), number))
        try:
            sys.stdout.flush()
        except (OSError, RuntimeError):
            pass  # a pipe closed, or the signal came in the middle of a write
        os._exit(128 + number)

    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, ended)


def main():
    global held
    program = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    if program in ("stub", "stub.py") and len(args) == 2 and args[0] == "lay-out":
        simhost_state.STATE = os.path.join(args[1], "state")
        return lay_out(os.path.join(args[1], "layer"))
    record_signals(program, args)
    if os.environ.get(NESTED):
        # Run by a stub's own child (the server's set-up asks uname, say): not a call of
        # the program under test, and the outer stub holds the lock already.
        status = PROGRAMS.get(program, nothing)(args)
    else:
        with os.fdopen(open_shared(".lock", os.O_WRONLY), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if program == "php":
                record_credentials(args)
            os.environ[NESTED] = "1"
            record_call(program, args)
            status = answer_by_rule(program, args)
            if status is None:
                status = PROGRAMS.get(program, nothing)(args)
            if after_work is not None:
                sys.stdout.flush()
                signal_caller(after_work)
                held = after_work.get("hold")
    if held:
        # Outside the state lock: other calls go on while this one sits.
        wait_for_release(held)
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
