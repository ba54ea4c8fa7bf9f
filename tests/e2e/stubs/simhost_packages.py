"""Packages of the simulated host: what each one brings (files, programs, units,
repositories), which repository offers it, and the dnf and rpm stand-ins over them.

A package is found only in an enabled repository of /etc/yum.repos.d that does not
exclude it, as dnf finds it: the OS's repositories come with the release packages
("powertools" disabled), "epel" with epel-release, the panel's packages with the panel
repository file (kadrimoor.repo), libguestfs with the libguestfs repository file once
"appstream" excludes it. Packages of the "virt" module leave "appstream" when the module
is disabled. A name the catalog does not know is found nowhere.
"""

import fnmatch
import glob
import os
import re

from simhost_state import STUB, err, host_settings, load, out, save

DIST = "el8"
REPO_DIR = "/etc/yum.repos.d"
MODULE_DIR = "/etc/dnf/modules.d"
DNF_PLUGINS = "dnf-plugins-core"
OS_REPOS = ["baseos", "appstream"]

# Packages of every fresh minimal host, after the OS's release packages.
BASE_PACKAGES = [
    ("bash", "4.4.20", "4.el8_6"), ("coreutils", "8.30", "15.el8"),
    ("dnf", "4.7.0", "19.el8.alma"), ("firewalld", "0.9.11", "1.el8_8"),
    ("glibc", "2.28", "236.el8_9.7"), ("kernel", "4.18.0", "513.24.1.el8_9"),
    ("NetworkManager", "1.40.16", "9.el8_9"), ("nftables", "0.9.3", "26.el8"),
    ("openssh-server", "8.0p1", "19.el8_9.2"), ("python3-libs", "3.6.8", "56.el8_9.3"),
    ("rpm", "4.14.3", "28.el8_9"), ("selinux-policy", "3.14.3", "128.el8_9"),
    ("systemd", "239", "78.el8"),
]
RELEASE_PACKAGES = {
    "almalinux-8": [("almalinux-release", "8.9", "1.el8")],
    "almalinux-9": [("almalinux-release", "9.3", "1.el9")],
    "centos-stream-8": [("centos-stream-release", "8.6", "1.el8"),
                        ("centos-stream-repos", "8", "6.el8")],
    "centos-linux-8": [("centos-linux-release", "8.5", "1.2111.el8"),
                       ("centos-linux-repos", "8", "3.el8")],
    "rocky-linux-8": [("rocky-release", "8.9", "1.6.el8"), ("rocky-repos", "8.9", "1.6.el8")],
}


def repo_text(sections):
    """A repository file: sections of (id, name, enabled, path on the distribution's mirror)."""
    blocks = []
    for repo_id, name, enabled, path in sections:
        blocks.append("[%s]\nname=%s\nbaseurl=http://mirror.simhost.test/%s\nenabled=%d\n"
                      "gpgcheck=1\n" % (repo_id, name, path, enabled))
    return "\n".join(blocks)


def os_repos(prefix, title, path, files):
    """The repository files of one distribution: {file: [(id, name, enabled, dir)]}."""
    return {"%s/%s%s.repo" % (REPO_DIR, prefix, f): repo_text(
        [(i, "%s - %s" % (title, label), e, "%s/%s/$basearch/os/" % (path, label))
         for i, label, e in sections]) for f, sections in files.items()}


OS_REPO_FILES = {
    "almalinux-release": os_repos("almalinux", "AlmaLinux $releasever", "almalinux/$releasever", {
        "": [("baseos", "BaseOS", 1), ("appstream", "AppStream", 1), ("extras", "extras", 1)],
        "-powertools": [("powertools", "PowerTools", 0)]}),
    "centos-stream-repos": os_repos("CentOS-Stream-", "CentOS Stream $releasever",
                                    "centos/$stream", {
        "BaseOS": [("baseos", "BaseOS", 1)], "AppStream": [("appstream", "AppStream", 1)],
        "Extras": [("extras", "Extras", 1)], "PowerTools": [("powertools", "PowerTools", 0)]}),
    "centos-linux-repos": os_repos("CentOS-Linux-", "CentOS Linux $releasever",
                                   "centos/$releasever", {
        "BaseOS": [("baseos", "BaseOS", 1)], "AppStream": [("appstream", "AppStream", 1)],
        "Extras": [("extras", "Extras", 1)], "PowerTools": [("powertools", "PowerTools", 0)]}),
    "rocky-repos": os_repos("Rocky-", "Rocky Linux $releasever", "rocky/$releasever", {
        "BaseOS": [("baseos", "BaseOS", 1)], "AppStream": [("appstream", "AppStream", 1)],
        "Extras": [("extras", "Extras", 1)], "PowerTools": [("powertools", "PowerTools", 0)]}),
}

EPEL_REPO = ("[epel]\nname=Extra Packages for Enterprise Linux $releasever - $basearch\n"
             "metalink=http://mirror.simhost.test/metalink?repo=epel-$releasever&arch=$basearch\n"
             "enabled=1\ngpgcheck=1\ncountme=1\n"
             "gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-EPEL-8\n")
ADVANCED_VIRTUALIZATION_REPO = (
    "[centos-advanced-virtualization]\nname=CentOS-$releasever - Advanced Virtualization\n"
    "baseurl=http://mirror.simhost.test/centos/$releasever/virt/$basearch/advanced-virtualization/"
    "\ngpgcheck=1\nenabled=1\n")
DHCPD_CONF = ("#\n# DHCP Server Configuration file.\n"
              "#   see /usr/share/doc/dhcp-server/dhcpd.conf.example\n"
              "#   see dhcpd.conf(5) man page\n#\n")
IPTABLES = ("# sample configuration for iptables service\n# you can edit this manually or use "
            "system-config-firewall\n# please do not ask us to add additional ports/services to "
            "this default configuration\n*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n"
            ":OUTPUT ACCEPT [0:0]\n-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n"
            "-A INPUT -p icmp -j ACCEPT\n-A INPUT -i lo -j ACCEPT\n"
            "-A INPUT -p tcp -m state --state NEW -m tcp --dport 22 -j ACCEPT\n"
            "-A INPUT -j REJECT --reject-with icmp-host-prohibited\n"
            "-A FORWARD -j REJECT --reject-with icmp-host-prohibited\nCOMMIT\n")
LIBVIRT_DEFAULT_NETWORK = (
    "<network>\n  <name>default</name>\n  <uuid>5c0a1d6e-8f3b-4e0a-9d52-2f1c7b3e9a10</uuid>\n"
    "  <forward mode='nat'/>\n  <bridge name='virbr0' stp='on' delay='0'/>\n"
    "  <ip address='192.168.122.1' netmask='255.255.255.0'>\n    <dhcp>\n"
    "      <range start='192.168.122.2' end='192.168.122.254'/>\n    </dhcp>\n  </ip>\n"
    "</network>\n")
LIBVIRT_AUTOSTART = "/etc/libvirt/qemu/networks/autostart/default.xml"

# MariaDB's option files as RHEL 8 packages them.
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

# What each package brings besides its database entry: "repos" that offer it (default
# OS_REPOS), "module" it belongs to in appstream, "requires" (installed along), "units",
# "dirs", "files" (written unless present), "links" ({path: target}), and "programs"
# (paths at which the stub answers for the program).
VIRT = {"repos": ["appstream", "centos-advanced-virtualization"], "module": "virt"}
GUESTFS = {"repos": ["appstream", "centos-advanced-virtualization", "libguestfs-brumo"],
           "module": "virt"}
PANEL = {"repos": ["kadrimoor"]}
CATALOG = {
    "almalinux-release": {"repos": ["baseos"], "files": OS_REPO_FILES["almalinux-release"]},
    "centos-stream-release": {"repos": ["baseos"], "requires": ["centos-stream-repos"]},
    "centos-stream-repos": {"repos": ["baseos"], "files": OS_REPO_FILES["centos-stream-repos"]},
    "centos-linux-release": {"repos": ["baseos"], "requires": ["centos-linux-repos"]},
    "centos-linux-repos": {"repos": ["baseos"], "files": OS_REPO_FILES["centos-linux-repos"]},
    "rocky-release": {"repos": ["baseos"], "requires": ["rocky-repos"]},
    "rocky-repos": {"repos": ["baseos"], "files": OS_REPO_FILES["rocky-repos"]},
    "epel-release": {"repos": ["extras"], "files": {REPO_DIR + "/epel.repo": EPEL_REPO}},
    "centos-release-advanced-virtualization": {
        "repos": ["extras"],
        "files": {REPO_DIR + "/CentOS-Advanced-Virtualization.repo": ADVANCED_VIRTUALIZATION_REPO}},
    "dnf-plugins-core": {}, "bzip2": {}, "curl": {}, "glibc": {}, "glib2": {}, "logrotate": {},
    "net-tools": {}, "wget": {}, "lvm2": {}, "kernel-modules-extra": {}, "dhcp-relay": {},
    "python3-numpy": {}, "mysql-server": {"repos": ["appstream"]},
    "cronie": {"units": ["crond"]},
    "firewalld": {"units": ["firewalld"]},
    "NetworkManager": {"units": ["NetworkManager"]},
    "openssh-server": {"units": ["sshd"]},
    "pbzip2": {"repos": ["epel"]},
    "python36": {"repos": ["appstream"]},
    "dhcp-server": {"units": ["dhcpd"], "dirs": ["/etc/dhcp"],
                    "files": {"/etc/dhcp/dhcpd.conf": DHCPD_CONF}},
    "iptables-services": {"units": ["iptables", "ip6tables"],
                          "files": {"/etc/sysconfig/iptables": IPTABLES,
                                    "/etc/sysconfig/ip6tables": IPTABLES.replace("icmp", "ipv6-icmp")
                                    .replace("icmp-host-prohibited", "icmp6-adm-prohibited")}},
    "network-scripts": {"units": ["network"], "dirs": ["/etc/sysconfig/network-scripts"]},
    "libvirt": dict(VIRT, requires=["libvirt-client", "libvirt-daemon",
                                    "libvirt-daemon-config-network"]),
    "libvirt-client": dict(VIRT, programs=["/usr/bin/virsh"]),
    "libvirt-daemon": dict(VIRT, units=["libvirtd"], dirs=["/etc/libvirt/qemu/networks/autostart"]),
    "libvirt-daemon-config-network": dict(
        VIRT, files={"/etc/libvirt/qemu/networks/default.xml": LIBVIRT_DEFAULT_NETWORK},
        links={LIBVIRT_AUTOSTART: "/etc/libvirt/qemu/networks/default.xml"}),
    "libvirt-daemon-kvm": dict(VIRT, requires=["libvirt-daemon"]),
    "qemu-kvm": VIRT, "supermin": VIRT, "perl-hivex": VIRT, "perl-Sys-Virt": VIRT,
    "libguestfs": dict(GUESTFS, requires=["supermin"]), "libguestfs-tools": GUESTFS,
    "libguestfs-tools-c": GUESTFS, "libguestfs-xfs": GUESTFS, "libguestfs-winsupport": GUESTFS,
    "perl-Sys-Guestfs": GUESTFS, "virt-v2v": GUESTFS,
    "rrdtool": {"repos": ["appstream"]},
    "rrdtool-devel": {"repos": ["powertools"]},
    "mariadb": {"repos": ["appstream"], "programs": ["/usr/bin/mysql", "/usr/bin/mysqladmin",
                                                      "/usr/bin/mariadb"]},
    "mariadb-server": {"repos": ["appstream"], "requires": ["mariadb"], "units": ["mariadb"],
                       "dirs": ["/etc/my.cnf.d"],
                       "files": {"/etc/my.cnf": MY_CNF,
                                 "/etc/my.cnf.d/mariadb-server.cnf": MARIADB_SERVER_CNF,
                                 "/etc/my.cnf.d/client.cnf": "[client]\n\n[client-mariadb]\n"}},
    "zelvora-release": PANEL,
    "zlvstack-php7": dict(PANEL, programs=["/usr/local/zlvstack/php7/bin/php"]),
    "zlvstack-fpm7": dict(PANEL, units=["zlvstack-fpm7"]),
    "zlvstack-nginx": dict(PANEL, units=["zlvstack-nginx"], dirs=["/usr/local/zlvstack/nginx"]),
    "zlvstack-nginx-legacy-slave-config": PANEL, "zlvstack-nginx-legacy-master-config": PANEL,
    "zlvstack-nginx-serial-console-config": PANEL, "zlvstack-letsencrypt": PANEL,
    "zlvstack-rrdtool": PANEL, "zlvstack-rrdtool-devel": PANEL, "zlvstack-ssh-websocket": PANEL,
    "zlvmodule-hypervisor-metrics": PANEL,
}

for _name, _, _ in BASE_PACKAGES:
    CATALOG.setdefault(_name, {})


# ---- package database -------------------------------------------------------------------------

def record(name, version="1.0", release="1." + DIST, arch="x86_64"):
    return {"name": name, "version": version, "release": release, "arch": arch}


def with_requirements(names):
    """The names and, after each, what it requires that is not listed yet."""
    result = []
    for name in names:
        if name in result:
            continue
        result.append(name)
        result += [n for n in with_requirements(CATALOG.get(name, {}).get("requires", []))
                   if n not in result and n not in names]
    return result


def fresh_packages(settings):
    """The package records of the host before any change: the OS's, then the case's."""
    base = RELEASE_PACKAGES.get(settings["os"], RELEASE_PACKAGES["almalinux-8"]) + BASE_PACKAGES
    db = [record(n, v, r) for n, v, r in base]
    for arg in settings["packages"]:
        first = package_from_argument(arg)
        for name in with_requirements([first["name"]]):
            p = first if name == first["name"] else record(name)
            if not any(q["name"] == p["name"] and q["arch"] == p["arch"] for q in db):
                db.append(p)
    return db


def packages():
    db = load("rpmdb.json", None)
    return fresh_packages(host_settings()) if db is None else db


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
            return record(m.group(1), m.group(2), m.group(3), m.group(4))
        return record(base[:-4], arch="noarch")
    m = re.match(r"^(.+)\.(i686|x86_64|noarch)$", arg)
    if m:
        return record(m.group(1), arch=m.group(2))
    return record(arg)


def units_of(names):
    units = set()
    for name in names:
        units.update(CATALOG.get(name, {}).get("units", []))
    return units


def apply_package_files(name, root="", laid=None):
    """Puts what the package brings under `root`; lists the files and links made in `laid`."""
    spec = CATALOG.get(name, {})
    for d in spec.get("dirs", []):
        os.makedirs(root + d, exist_ok=True)
    links = dict(spec.get("links", {}))
    links.update({path: STUB for path in spec.get("programs", [])})
    for path, content in spec.get("files", {}).items():
        os.makedirs(os.path.dirname(root + path), exist_ok=True)
        if not os.path.exists(root + path):
            with open(root + path, "w") as f:
                f.write(content)
            if laid is not None:
                laid.append(path)
    for path, target in links.items():
        os.makedirs(os.path.dirname(root + path), exist_ok=True)
        if not os.path.lexists(root + path):
            os.symlink(target, root + path)
            if laid is not None:
                laid.append(path)


def lay_out(layer):
    """Lays the files of the fresh host's packages into the case's layer, replacing those of
    an earlier lay-out (the case's OS may have changed)."""
    for path in load("laid-out.json", []):
        if os.path.lexists(layer + path):
            os.remove(layer + path)
    laid = []
    for p in fresh_packages(host_settings()):
        apply_package_files(p["name"], layer, laid)
    save("laid-out.json", laid)
    return 0


# ---- repositories and modules -----------------------------------------------------------------

def repo_files():
    return sorted(glob.glob(os.path.join(REPO_DIR, "*.repo")))


def parse_ini(path):
    """[(section, key, value, line index)] of an ini file, and its lines."""
    with open(path) as f:
        lines = f.read().splitlines()
    entries, section = [], None
    for i, line in enumerate(lines):
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            section = s[1:-1].strip()
            entries.append((section, None, None, i))
        elif section and "=" in s and not s.startswith(("#", ";")):
            key, _, value = s.partition("=")
            entries.append((section, key.strip(), value.strip(), i))
    return entries, lines


def repos():
    """{id: {"enabled": bool, "exclude": [patterns]}} over every repository file; an id
    defined twice is enabled when one definition is, and excludes what either excludes."""
    result = {}
    for path in repo_files():
        definitions = {}
        for section, key, value, _ in parse_ini(path)[0]:
            entry = definitions.setdefault(section, {"enabled": True, "exclude": []})
            if key == "enabled":
                entry["enabled"] = value.lower() in ("1", "yes", "true", "on")
            elif key in ("exclude", "excludepkgs"):
                entry["exclude"] += [p for p in re.split(r"[\s,]+", value) if p]
        for repo_id, entry in definitions.items():
            known = result.setdefault(repo_id, {"enabled": False, "exclude": []})
            known["enabled"] = known["enabled"] or entry["enabled"]
            known["exclude"] += entry["exclude"]
    return result


def set_repo_option(repo_id, key, value):
    """Writes key=value into every definition of the repository, as dnf config-manager --save."""
    for path in repo_files():
        entries, lines = parse_ini(path)
        in_section = [e for e in entries if e[0] == repo_id]
        if not in_section:
            continue
        existing = [e[3] for e in in_section if e[1] == key]
        if existing:
            lines[existing[0]] = "%s=%s" % (key, value)
        else:
            lines.insert(in_section[-1][3] + 1, "%s=%s" % (key, value))
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")


def disabled_modules():
    disabled = set()
    for path in glob.glob(os.path.join(MODULE_DIR, "*.module")):
        for section, key, value, _ in parse_ini(path)[0]:
            if key == "state" and value == "disabled":
                disabled.add(section)
    return disabled


def find_repo(name, known, disabled):
    """The repository that offers the package, or None and why none does."""
    spec = CATALOG.get(name, {"repos": []})
    why = "missing"
    for repo_id in spec.get("repos", OS_REPOS):
        repo = known.get(repo_id)
        if repo is None or not repo["enabled"]:
            continue
        if any(fnmatch.fnmatchcase(name, pattern) for pattern in repo["exclude"]):
            why = "exclude"
            continue
        if repo_id == "appstream" and spec.get("module") in disabled:
            why = "modular" if why == "missing" else why
            continue
        return repo_id, None
    return None, why


# ---- dnf ----------------------------------------------------------------------------------------

NOT_FOUND = {
    "missing": "No match for argument: %s\n",
    "exclude": "All matches were filtered out by exclude filtering for argument: %s\n",
    "modular": "All matches were filtered out by modular filtering for argument: %s\n",
}


def resolve(args, db):
    """The records to install for the arguments, those already present, and the arguments
    that match nothing available with the reason."""
    known, disabled = repos(), disabled_modules()
    wanted, present, missing = [], [], []
    for arg in args:
        if arg.endswith(".rpm"):
            wanted.append((package_from_argument(arg), "@commandline"))
            continue
        asked = package_from_argument(arg)
        pattern = any(c in asked["name"] for c in "*?[")
        names = sorted(n for n in CATALOG if fnmatch.fnmatchcase(n, asked["name"])) \
            if pattern else [asked["name"]]
        found, why = False, "missing"
        for name in names:
            p = record(name, arch=asked["arch"])
            installed = [q for q in db if q["name"] == name and q["arch"] == p["arch"]]
            if installed:
                found = True
                if not pattern:
                    present.append(installed[0])
                continue
            repo, reason = find_repo(name, known, disabled)
            if repo is None:
                why = reason if why == "missing" else why
                continue
            found = True
            if not any(w["name"] == name and w["arch"] == p["arch"] for w, _ in wanted):
                wanted.append((p, repo))
        if not found:
            missing.append((arg, why))
    return wanted, present, missing


def install_packages(args):
    db = packages()
    wanted, present, missing = resolve(args, db)
    for p in present:
        out("Package %s is already installed.\n" % nevra(p))
    if missing:
        for arg, why in missing:
            out(NOT_FOUND[why] % arg)
        err("Error: Unable to find a match: %s\n" % " ".join(arg for arg, _ in missing))
        return 1
    dependencies = []
    for p, repo in wanted:
        for name in with_requirements([p["name"]])[1:]:
            if not is_installed(name, db) and not any(
                    q["name"] == name for q, _ in wanted + dependencies):
                dependencies.append((record(name), repo))
    out("Dependencies resolved.\n")
    if not wanted:
        out("Nothing to do.\nComplete!\n")
        return 0
    out("=" * 80 + "\n Package%s Arch       Version              Repository         Size\n"
        % (" " * 33) + "=" * 80 + "\n")
    for title, group in (("Installing", wanted), ("Installing dependencies", dependencies)):
        if group:
            out(title + ":\n")
        for p, repo in group:
            out(" %-40s %-10s %-20s %-18s %s\n" % (p["name"], p["arch"],
                                                   p["version"] + "-" + p["release"], repo, "1.0 M"))
    added = [p for p, _ in wanted + dependencies]
    out("\nTransaction Summary\n" + "=" * 80 + "\nInstall  %d Packages\n\nInstalled:\n" % len(added))
    for p in added:
        db.append(p)
        apply_package_files(p["name"])
        out("  %s\n" % nevra(p))
    save("rpmdb.json", db)
    out("\nComplete!\n")
    return 0


def config_manager(args, names):
    if not is_installed(DNF_PLUGINS):
        err("No such command: config-manager. Please use /usr/bin/dnf --help\n"
            "It could be a DNF plugin command, try: \"dnf install 'dnf-command(config-manager)'\"\n")
        return 1
    known = repos()
    matched = []
    for pattern in names:
        hits = sorted(r for r in known if fnmatch.fnmatchcase(r, pattern))
        if not hits:
            err("Error: No matching repo to modify: %s.\n" % pattern)
            return 1
        matched += [r for r in hits if r not in matched]
    for repo_id in matched:
        if "--enable" in args or "--set-enabled" in args:
            set_repo_option(repo_id, "enabled", "1")
        if "--disable" in args or "--set-disabled" in args:
            set_repo_option(repo_id, "enabled", "0")
        if "--save" not in args:
            continue
        for option in (a[len("--setopt="):] for a in args if a.startswith("--setopt=")):
            key, _, value = option.partition("=")
            repo_glob, _, key = key.rpartition(".")
            if fnmatch.fnmatchcase(repo_id, repo_glob or "*"):
                set_repo_option(repo_id, key, value)
    return 0


def module(rest):
    if rest[:1] != ["disable"] or len(rest) < 2:
        out("Dependencies resolved.\nNothing to do.\nComplete!\n")
        return 0
    os.makedirs(MODULE_DIR, exist_ok=True)
    for name in rest[1:]:
        with open(os.path.join(MODULE_DIR, name + ".module"), "w") as f:
            f.write("[%s]\nname=%s\nstream=\nprofiles=\nstate=disabled\n" % (name, name))
    out("Dependencies resolved.\n" + "=" * 80 + "\n Package  Architecture  Version  Repository  "
        "Size\n" + "=" * 80 + "\nDisabling modules:\n" + "".join(" %s\n" % n for n in rest[1:])
        + "\nTransaction Summary\n" + "=" * 80 + "\n\nComplete!\n")
    return 0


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
        return config_manager(args, rest)
    if command == "clean":
        out("0 files removed\n")
        return 0
    if command == "module":
        return module(rest)
    return 0


# ---- rpm ----------------------------------------------------------------------------------------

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
