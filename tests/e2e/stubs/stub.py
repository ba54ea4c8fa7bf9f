#!/usr/bin/python3 -IS
"""Stand-ins for the RHEL 8 host programs on the simulated host.

One script, installed once and linked at every path the installer runs; the name it
was started under picks the program. Every call is appended to the calls log, then
the case's rules may answer it (output and exit status), and otherwise the program
behaves like the real one on a fresh AlmaLinux 8 host, keeping its state in files
under /var/lib/simhost:

  calls.jsonl    one JSON array per call: the program's name and its arguments
  rules.json     [{"program", "args" (shell pattern over the arguments joined by
                 blanks, default "*"), "status", "stdout", "stderr", "times"}]: the
                 first rule that matches answers the call instead of the program
  rpmdb.json     installed packages [{"name", "version", "release", "arch"}]; until the
                 first change, a minimal host's and those named in packages-added.json
  services.json  {"unit": {"active": bool, "enabled": bool}}
  journal.log    "unit<TAB>line" entries that journalctl prints
  repos.json     repository settings made by dnf config-manager
  sysctl.json, selinux, rpm-keys.json
"""

import fcntl
import fnmatch
import json
import os
import re
import sys

STATE = "/var/lib/simhost"
NESTED = "SIMHOST_STUB_NESTED"
KERNEL_RELEASE = "4.18.0-513.24.1.el8_9.x86_64"
DIST = "el8"

# Packages of a fresh minimal host, and the units they bring, running and enabled.
BASE_PACKAGES = [
    ("almalinux-release", "8.9", "1.el8"), ("bash", "4.4.20", "4.el8_6"),
    ("coreutils", "8.30", "15.el8"), ("dnf", "4.7.0", "19.el8.alma"),
    ("firewalld", "0.9.11", "1.el8_8"), ("glibc", "2.28", "236.el8_9.7"),
    ("kernel", "4.18.0", "513.24.1.el8_9"), ("NetworkManager", "1.40.16", "9.el8_9"),
    ("nftables", "0.9.3", "26.el8"), ("openssh-server", "8.0p1", "19.el8_9.2"),
    ("python3-libs", "3.6.8", "56.el8_9.3"), ("rpm", "4.14.3", "28.el8_9"),
    ("selinux-policy", "3.14.3", "128.el8_9"), ("systemd", "239", "78.el8"),
]

MY_CNF = """#
# This group is read both both by the client and the server
# use it for options that affect everything
#
[client-server]

#
# include all files from the config directory
#
!includedir /etc/my.cnf.d

"""
MARIADB_SERVER_CNF = """#
# These groups are read by MariaDB server.
#
[server]

[mysqld]
datadir=/var/lib/mysql
socket=/var/lib/mysql/mysql.sock
log-error=/var/log/mariadb/mariadb.log
pid-file=/run/mariadb/mariadb.pid

[galera]

[embedded]

[mariadb]

[mariadb-10.3]
"""

# What installing a package adds to the host besides its database entry.
CATALOG = {
    "cronie": {"units": ["crond"]},
    "firewalld": {"units": ["firewalld"]},
    "NetworkManager": {"units": ["NetworkManager"]},
    "openssh-server": {"units": ["sshd"]},
    "dhcp-server": {"units": ["dhcpd"], "dirs": ["/etc/dhcp"],
                    "files": {"/etc/dhcp/dhcpd.conf": "#\n# DHCP Server Configuration file.\n#\n"}},
    "iptables-services": {"units": ["iptables", "ip6tables"],
                          "files": {"/etc/sysconfig/iptables": "*filter\nCOMMIT\n",
                                    "/etc/sysconfig/ip6tables": "*filter\nCOMMIT\n"}},
    "libvirt": {"units": ["libvirtd"]},
    "libvirt-daemon-kvm": {"units": ["libvirtd"]},
    "network-scripts": {"units": ["network"]},
    "mariadb-server": {"units": ["mariadb"], "dirs": ["/etc/my.cnf.d"],
                       "files": {"/etc/my.cnf": MY_CNF,
                                 "/etc/my.cnf.d/mariadb-server.cnf": MARIADB_SERVER_CNF,
                                 "/etc/my.cnf.d/client.cnf": "[client]\n\n[client-mariadb]\n"}},
    "epel-release": {"files": {"/etc/yum.repos.d/epel.repo": "[epel]\nname=EPEL 8\nenabled=1\n"}},
    "zlvstack-php7": {"links": {"/usr/local/zlvstack/php7/bin/php": "/usr/libexec/simhost/stub"}},
    "zlvstack-fpm7": {"units": ["zlvstack-fpm7"]},
    "zlvstack-nginx": {"units": ["zlvstack-nginx"]},
    "libguestfs": {}, "libguestfs-tools": {}, "libguestfs-tools-c": {},
}

BASE_UNITS = ["firewalld", "NetworkManager", "sshd"]


def state_path(name):
    return os.path.join(STATE, name)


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


def record_call(program, args):
    with open(state_path("calls.jsonl"), "a") as f:
        f.write(json.dumps([program] + args) + "\n")


def answer_by_rule(program, args):
    """Answers the call from the first matching rule; None when no rule matches."""
    rules = load("rules.json", [])
    joined = " ".join(args)
    for rule in rules:
        if rule.get("program") != program or not fnmatch.fnmatchcase(joined, rule.get("args", "*")):
            continue
        if "times" in rule:
            if rule["times"] <= 0:
                continue
            rule["times"] -= 1
            save("rules.json", rules)
        out(rule.get("stdout", ""))
        err(rule.get("stderr", ""))
        return int(rule.get("status", 0))
    return None


# ---- package database -------------------------------------------------------------------------

def packages():
    db = load("rpmdb.json", None)
    if db is None:
        db = [{"name": n, "version": v, "release": r, "arch": "x86_64"} for n, v, r in BASE_PACKAGES]
        db += [package_from_argument(name) for name in load("packages-added.json", [])]
    return db


def is_installed(name, db=None):
    return any(p["name"] == name for p in (db if db is not None else packages()))


def nevra(p):
    return "%s-%s-%s.%s" % (p["name"], p["version"], p["release"], p["arch"])


def package_from_argument(arg):
    """A package record for an install argument: a name, name.arch, or an .rpm file/URL."""
    base = arg.rsplit("/", 1)[-1]
    if base.endswith(".rpm"):
        m = re.match(r"^(.+)-([^-]+)-([^-]+)\.([^.]+)\.rpm$", base)
        if m:
            return {"name": m.group(1), "version": m.group(2), "release": m.group(3),
                    "arch": m.group(4)}
        return {"name": base[:-4], "version": "1.0", "release": "1." + DIST, "arch": "noarch"}
    arch = "x86_64"
    m = re.match(r"^(.+)\.(i686|x86_64|noarch)$", arg)
    if m:
        arg, arch = m.group(1), m.group(2)
    return {"name": arg, "version": "1.0", "release": "1." + DIST, "arch": arch}


def apply_package_files(name):
    spec = CATALOG.get(name, {})
    for d in spec.get("dirs", []):
        os.makedirs(d, exist_ok=True)
    for path, content in spec.get("files", {}).items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write(content)
    for path, target in spec.get("links", {}).items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.lexists(path):
            os.symlink(target, path)


def install_packages(args):
    db = packages()
    added, present = [], []
    for arg in args:
        if any(c in arg for c in "*?["):
            names = [n for n in CATALOG if fnmatch.fnmatchcase(n, arg)]
            candidates = [package_from_argument(n) for n in names]
        else:
            candidates = [package_from_argument(arg)]
        for p in candidates:
            if any(q["name"] == p["name"] and q["arch"] == p["arch"] for q in db):
                present.append(p)
                continue
            db.append(p)
            added.append(p)
            apply_package_files(p["name"])
    save("rpmdb.json", db)
    for p in present:
        out("Package %s is already installed.\n" % nevra(p))
    out("Dependencies resolved.\n")
    if not added:
        out("Nothing to do.\nComplete!\n")
        return 0
    out("Installing:\n")
    for p in added:
        out(" %-40s %-10s %-20s %-12s %s\n" % (p["name"], p["arch"], p["version"] + "-" + p["release"],
                                              "simhost", "1.0 M"))
    out("\nTransaction Summary\n\nInstall  %d Packages\n\nInstalled:\n" % len(added))
    for p in added:
        out("  %s\n" % nevra(p))
    out("\nComplete!\n")
    return 0


# ---- programs ---------------------------------------------------------------------------------

def dnf(args):
    words = [a for a in args if not a.startswith("-")]
    if not words:
        err("usage: dnf [options] COMMAND\n")
        return 1
    command, rest = words[0], words[1:]
    if command == "install":
        return install_packages(rest)
    if command in ("remove", "erase"):
        db = packages()
        gone = [p for p in db if p["name"] in rest]
        save("rpmdb.json", [p for p in db if p["name"] not in rest])
        out("Dependencies resolved.\nRemoved:\n" + "".join("  %s\n" % nevra(p) for p in gone)
            + "\nComplete!\n")
        return 0
    if command == "config-manager":
        if not is_installed("dnf-plugins-core"):
            err("No such command: config-manager. Please use /usr/bin/dnf --help\n"
                "It could be a DNF plugin command, try: \"dnf install 'dnf-command(config-manager)'\"\n")
            return 1
        repos = load("repos.json", {})
        options = [a for a in args if a.startswith("--setopt=")]
        for repo in rest:
            entry = repos.setdefault(repo, {})
            if "--enable" in args or "--set-enabled" in args:
                entry["enabled"] = True
            if "--disable" in args or "--set-disabled" in args:
                entry["enabled"] = False
            for o in options:
                key, _, value = o[len("--setopt="):].partition("=")
                entry.setdefault("setopt", {})[key] = value
        save("repos.json", repos)
        return 0
    if command == "clean":
        out("0 files removed\n")
        return 0
    if command == "module":
        out("Dependencies resolved.\nNothing to do.\nComplete!\n")
        return 0
    return 0


def rpm_format(fmt, p):
    fmt = fmt.replace("\\{", "\x00").replace("\\}", "\x01").replace("\\n", "\n").replace("\\t", "\t")

    def tag(m):
        value = {"NAME": p["name"], "VERSION": p["version"], "RELEASE": p["release"],
                 "ARCH": p["arch"]}.get(m.group(2).upper(), "(none)")
        width = m.group(1)
        return ("%" + width + "s") % value if width else value

    return re.sub(r"%(-?\d*)\{(\w+)\}", tag, fmt).replace("\x00", "{").replace("\x01", "}")


def rpm(args):
    fmt = "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\n"
    if "--qf" in args:
        fmt = args[args.index("--qf") + 1]
    elif "--queryformat" in args:
        fmt = args[args.index("--queryformat") + 1]
    db = packages()
    if "-qa" in args:
        out("".join(rpm_format(fmt, p) for p in db))
        return 0
    if "-q" in args:
        names = [a for a in args if not a.startswith("-") and a != fmt]
        missing = 0
        for name in names:
            found = [p for p in db if p["name"] == name]
            if not found:
                out("package %s is not installed\n" % name)
                missing += 1
            for p in found:
                out(rpm_format(fmt, p))
        return missing
    if "--import" in args:
        keys = load("rpm-keys.json", [])
        keys += [a for a in args if a != "--import"]
        save("rpm-keys.json", keys)
        return 0
    if any(a.startswith("-i") or a.startswith("-U") for a in args):
        return install_packages([a for a in args if not a.startswith("-")])
    return 0


def unit_name(arg):
    return arg[:-len(".service")] if arg.endswith(".service") else arg


def known_units():
    units = set()
    for p in packages():
        units.update(CATALOG.get(p["name"], {}).get("units", []))
    return units


def services():
    state = load("services.json", None)
    if state is None:
        state = {u: {"active": True, "enabled": True} for u in BASE_UNITS}
    return state


def journal(unit, line):
    with open(state_path("journal.log"), "a") as f:
        f.write("%s\t%s\n" % (unit, line))


MARIADB_DATADIR = "/var/lib/mysql"
MARIADB_SOCKET = "/var/lib/mysql/mysql.sock"
MARIADB_PID_FILE = "/run/mariadb/mariadb.pid"
MARIADB_LOG = "/var/log/mariadb/mariadb.log"


def mariadb_pid():
    try:
        with open(MARIADB_PID_FILE) as f:
            pid = int(f.read().strip())
        os.kill(pid, 0)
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
        prepared = subprocess.run(
            ["/usr/bin/mariadb-install-db", "--user=mysql", "--datadir=" + MARIADB_DATADIR,
             "--skip-test-db"], stdin=devnull, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if prepared.returncode != 0:
            return prepared.stdout.decode(errors="replace").splitlines()[-5:]
    log = open(MARIADB_LOG, "a")
    server = subprocess.Popen(["/usr/sbin/mariadbd", "--user=mysql"], stdin=devnull, stdout=log,
                              stderr=log, start_new_session=True)
    for _ in range(600):
        if socket_answers(MARIADB_SOCKET):
            return None
        if server.poll() is not None:
            break
        time.sleep(0.05)
    with open(MARIADB_LOG) as f:
        return f.read().splitlines()[-5:]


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
    if not (is_installed("libvirt") or is_installed("libvirt-client")):
        err("simhost: virsh is not installed on this host\n")
        return 127
    if args[:1] == ["net-autostart"]:
        disable = "--disable" in args
        network = [a for a in args[1:] if not a.startswith("-")]
        out("Network %s %s\n\n" % (network[0] if network else "default",
                                   "unmarked as autostarted" if disable else "marked as autostarted"))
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


def mysqladmin(args):
    """The real client, with the socket that RHEL's build has compiled in."""
    sys.stdout.flush()
    lead = [a for a in args[:1] if a.startswith(("--defaults-file", "--defaults-extra-file",
                                                  "--no-defaults"))]
    real = "/usr/bin/mariadb-admin"
    os.execv(real, [real] + lead + ["--socket=" + MARIADB_SOCKET] + args[len(lead):])


PROGRAMS = {
    "dnf": dnf, "rpm": rpm, "systemctl": systemctl, "journalctl": journalctl,
    "sysctl": sysctl, "adduser": adduser, "getenforce": getenforce, "setenforce": setenforce,
    "virsh": virsh, "nft": nothing, "systemd-detect-virt": systemd_detect_virt, "uname": uname,
    "clear": clear, "php": nothing, "mysqladmin": mysqladmin,
}


def main():
    program = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    if os.environ.get(NESTED):
        # Run by a stub's own child (the server's set-up asks uname, say): not a call of
        # the program under test, and the outer stub holds the lock already.
        status = PROGRAMS.get(program, nothing)(args)
    else:
        with open(state_path(".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            os.environ[NESTED] = "1"
            record_call(program, args)
            status = answer_by_rule(program, args)
            if status is None:
                status = PROGRAMS.get(program, nothing)(args)
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
