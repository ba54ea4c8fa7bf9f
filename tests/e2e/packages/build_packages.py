#!/usr/bin/python3 -I
"""Builds the real packages and repositories of the simulated host: build_packages.py OUT.

Every package that the stand-in catalog (stubs/simhost_packages.py) knows becomes a small
signed noarch RPM carrying what the real one brings that the host needs: its files and
directories, its programs (links to the stand-in program), its unit files (which the
simulated service manager reads), and its dependencies. Out of them:

  OUT/mirror/<id>/          the distribution's repositories: baseos, appstream (with the
                            "virt" module's metadata), extras, powertools, epel and
                            advanced-virtualization; served on 127.0.0.1:18084
  OUT/libguestfs/           the libguestfs server's tree (centos/8/x86_64 and noarch, and
                            its key), served on 127.0.0.1:18083
  OUT/panel/                the panel's repository (php7/centos/8/x86_64)
  OUT/roots/<os>/           the files and package database of a fresh minimal host
  OUT/RPM-GPG-KEY-simhost   the TEST-ONLY key every package is signed with

Nothing is rebuilt while the sources of this script and of the catalog stay the same
(OUT/stamp holds their digest)."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
STUBS = os.path.join(HERE, "..", "stubs")
sys.path.insert(0, STUBS)
sys.dont_write_bytecode = True

import simhost_packages as catalog  # noqa: E402

MIRROR_PORT = 18084
MIRROR = "http://127.0.0.1:%d" % MIRROR_PORT
KEY_FILE = "/etc/pki/rpm-gpg/RPM-GPG-KEY-simhost"
UNIT_DIR = "/usr/lib/systemd/system"
STUB = catalog.STUB
OSES = ["almalinux-8", "centos-stream-8", "centos-linux-8", "rocky-linux-8"]
RELEASEVER = "8"

# The repositories of the mirror, by id.
MIRROR_REPOS = ["baseos", "appstream", "extras", "powertools", "epel",
                "centos-advanced-virtualization"]
# Programs of a minimal host that the stand-in answers for, by the package that brings them.
BASE_PROGRAMS = {
    "systemd": ["/usr/bin/systemctl", "/usr/bin/journalctl", "/usr/bin/systemd-detect-virt"],
    "coreutils": ["/usr/bin/uname"],
    "nftables": ["/usr/sbin/nft"],
    "procps-ng": ["/usr/sbin/sysctl"],
    "shadow-utils": ["/usr/sbin/adduser"],
    "libselinux-utils": ["/usr/sbin/getenforce", "/usr/sbin/setenforce"],
    "ncurses": ["/usr/bin/clear"],
}
EXTRA_BASE_PACKAGES = [("procps-ng", "3.3.15", "14.el8"), ("shadow-utils", "4.6", "19.el8"),
                       ("libselinux-utils", "2.9", "8.el8"), ("ncurses", "6.1", "10.20180224.el8")]
# The virt module's packages in appstream, and the same names outside it.
MODULE_VERSION, MODULE_RELEASE = "6.0.0", "1.module_el8.9.0+1234+abcd1234"
PLAIN_VIRT_VERSION = "8.0.0"
DHCPD_CONF = catalog.DHCPD_CONF
MARIADB_WRAPPER = "/usr/libexec/mysqld"


def sources_digest():
    h = hashlib.sha256()
    for path in (os.path.realpath(__file__), os.path.join(STUBS, "simhost_packages.py")):
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)


# ---- what each package carries -------------------------------------------------------------

def repo_file(sections):
    """A repository file over the local mirror: sections of (id, name, enabled)."""
    return "\n".join(
        "[%s]\nname=%s\nbaseurl=%s/%s/\nenabled=%d\ngpgcheck=1\ngpgkey=file://%s\n"
        % (i, n, MIRROR, i, e, KEY_FILE) for i, n, e in sections)


def os_repo_files(prefix, title, files):
    return {"%s/%s%s.repo" % (catalog.REPO_DIR, prefix, f): repo_file(
        [(i, "%s - %s" % (title, label), e) for i, label, e in sections])
        for f, sections in files.items()}


STANDARD = {"BaseOS": [("baseos", "BaseOS", 1)], "AppStream": [("appstream", "AppStream", 1)],
            "Extras": [("extras", "Extras", 1)], "PowerTools": [("powertools", "PowerTools", 0)]}
REPO_FILES = {
    "almalinux-release": os_repo_files("almalinux", "AlmaLinux $releasever", {
        "": [("baseos", "BaseOS", 1), ("appstream", "AppStream", 1), ("extras", "extras", 1)],
        "-powertools": [("powertools", "PowerTools", 0)]}),
    "centos-stream-repos": os_repo_files("CentOS-Stream-", "CentOS Stream $releasever", STANDARD),
    "centos-linux-repos": os_repo_files("CentOS-Linux-", "CentOS Linux $releasever", STANDARD),
    "rocky-repos": os_repo_files("Rocky-", "Rocky Linux $releasever", STANDARD),
    "epel-release": {catalog.REPO_DIR + "/epel.repo": repo_file(
        [("epel", "Extra Packages for Enterprise Linux $releasever - $basearch", 1)])},
    "centos-release-advanced-virtualization": {
        catalog.REPO_DIR + "/CentOS-Advanced-Virtualization.repo": repo_file(
            [("centos-advanced-virtualization", "CentOS-$releasever - Advanced Virtualization",
              1)])},
}
# What makes a package the distribution's release: dnf takes $releasever from it.
RELEASE_PROVIDES = ["system-release", "system-release(releasever) = " + RELEASEVER]


class Package:
    def __init__(self, name, version="1.0", release="1.el8", arch="noarch"):
        self.name, self.version, self.release, self.arch = name, version, release, arch
        spec = catalog.CATALOG.get(name, {})
        self.requires = list(spec.get("requires", []))
        self.provides = []
        self.dirs = list(spec.get("dirs", []))
        self.files = dict(spec.get("files", {}))
        self.files.update(REPO_FILES.get(name, {}))
        self.links = dict(spec.get("links", {}))
        self.links.update({p: STUB for p in spec.get("programs", []) + BASE_PROGRAMS.get(name, [])})
        for unit in spec.get("units", []):
            self.files["%s/%s.service" % (UNIT_DIR, unit)] = (
                "[Unit]\nDescription=%s\n\n[Service]\nExecStart=%s %s\n\n[Install]\n"
                "WantedBy=multi-user.target\n" % (unit, STUB, unit))
        if name in ("almalinux-release", "centos-stream-release", "centos-linux-release",
                    "rocky-release"):
            self.provides += RELEASE_PROVIDES
            self.files[KEY_FILE] = None  # the signing key, filled in when it exists
        if name in ("epel-release", "centos-release-advanced-virtualization"):
            self.files[KEY_FILE] = None
        if name == "mariadb-server":
            self.links[MARIADB_WRAPPER] = STUB

    def nevra(self):
        return "%s-%s-%s.%s" % (self.name, self.version, self.release, self.arch)

    def group(self):
        return (self.version, self.release, self.arch)

    def preamble(self):
        lines = ["", "%package -n " + self.name, "Summary: %s of the simulated host" % self.name]
        lines += ["Requires: " + r for r in self.requires]
        lines += ["Provides: " + p for p in self.provides]
        return lines + ["%description -n " + self.name, "The %s package." % self.name]

    def install(self, first_source):
        """The %install lines and the %files section; the files' contents are the sources
        numbered from first_source on."""
        lines, listed = [], []
        for d in self.dirs:
            lines.append("mkdir -p %%{buildroot}%s" % d)
            listed.append("%%dir %s" % d)
        for i, (path, _) in enumerate(sorted(self.files.items()), first_source):
            lines.append("mkdir -p %%{buildroot}%s" % os.path.dirname(path))
            lines.append("cp %%{_sourcedir}/file%d %%{buildroot}%s" % (i, path))
            listed.append(("%%config(noreplace) %s" if path.startswith("/etc/") else "%s") % path)
        for path, target in sorted(self.links.items()):
            lines.append("mkdir -p %%{buildroot}%s" % os.path.dirname(path))
            lines.append("ln -s %s %%{buildroot}%s" % (target, path))
            listed.append(path)
        return lines, ["", "%files -n " + self.name] + listed

    def sources(self, key):
        return [key if content is None else content for _, content in sorted(self.files.items())]


# ---- building ------------------------------------------------------------------------------

def build(packages, key, top):
    """One rpmbuild run for packages of one version, release and architecture (the build
    recipe's main package has no files, so only theirs come out); their paths by package."""
    version, release, arch = packages[0].group()
    work = tempfile.mkdtemp(dir=top)
    preambles, installs, files, count = [], [], [], 0
    for p in packages:
        for content in p.sources(key):
            with open(os.path.join(work, "file%d" % count), "w") as f:
                f.write(content)
            count += 1
        preambles += p.preamble()
        lines, listed = p.install(count - len(p.files))
        installs += lines
        files += listed
    spec = os.path.join(work, "set.spec")
    with open(spec, "w") as f:
        f.write("\n".join(["Name: simhost-set", "Version: " + version, "Release: " + release,
                           "Summary: packages of the simulated host", "License: MIT",
                           "AutoReqProv: no"] + (["BuildArch: noarch"] if arch == "noarch" else [])
                          + ["%description", "Packages of the simulated host."] + preambles
                          + ["", "%install"] + installs + files) + "\n")
    run(["rpmbuild", "-bb", "--quiet", "--target", arch,
         "--define", "_topdir " + os.path.join(work, "top"), "--define", "_sourcedir " + work,
         "--define", "_rpmdir " + os.path.join(top, "rpms"), "--define", "_build_id_links none",
         "--define", "__os_install_post %{nil}", "--define", "debug_package %{nil}", spec],
        stderr=subprocess.DEVNULL)
    return {id(p): os.path.join(top, "rpms", arch, p.nevra() + ".rpm") for p in packages}


def make_key(gnupg):
    os.makedirs(gnupg, mode=0o700)
    env = dict(os.environ, GNUPGHOME=gnupg)
    params = ("%no-protection\nKey-Type: RSA\nKey-Length: 2048\nName-Real: Simhost Test Packages"
              "\nName-Email: packages@simhost.test\nExpire-Date: 0\n%commit\n")
    subprocess.run(["gpg", "--batch", "--quiet", "--gen-key"], input=params.encode(), env=env,
                   check=True, stderr=subprocess.DEVNULL)
    key = subprocess.run(["gpg", "--armor", "--export", "packages@simhost.test"], env=env,
                         check=True, stdout=subprocess.PIPE).stdout.decode()
    return key, env


def sign(rpms, env, gnupg):
    run(["rpmsign", "--addsign", "--define", "_gpg_name packages@simhost.test",
         "--define", "__gpg /usr/bin/gpg",
         "--define", "_gpg_path " + gnupg] + rpms, env=env)


def repository(directory, rpms, modules=None):
    os.makedirs(directory, exist_ok=True)
    for rpm in rpms:
        shutil.copy(rpm, directory)
    run(["createrepo_c", "--quiet", "--no-database", directory])
    if modules:
        path = os.path.join(directory, "modules.yaml")
        with open(path, "w") as f:
            f.write(modules)
        run(["modifyrepo_c", "--mdtype=modules", path,
             os.path.join(directory, "repodata")])
        os.remove(path)


def virt_module(packages):
    artifacts = "".join("      - %s-0:%s-%s.%s\n" % (p.name, p.version, p.release, p.arch)
                        for p in packages)
    return ("---\ndocument: modulemd\nversion: 2\ndata:\n  name: virt\n  stream: rhel\n"
            "  version: 8090020231101000000\n  context: 229f0a1c\n  arch: x86_64\n"
            "  summary: Virtualization module\n  description: >-\n"
            "    The virtualization module of the simulated host.\n"
            "  license:\n    module:\n      - MIT\n"
            "  profiles:\n    common:\n      rpms:\n        - libvirt\n"
            "  artifacts:\n    rpms:\n" + artifacts + "...\n"
            "---\ndocument: modulemd-defaults\nversion: 1\ndata:\n  module: virt\n"
            "  stream: rhel\n  profiles:\n    rhel: [common]\n...\n")


def fresh_root(root, os_name, rpms_by_name):
    """The files and package database of a fresh minimal host: the OS's release packages
    and the base packages, the signing key imported as the installer's image does."""
    names = [n for n, _, _ in catalog.RELEASE_PACKAGES[os_name] + catalog.BASE_PACKAGES
             + EXTRA_BASE_PACKAGES]
    os.makedirs(root + "/etc/rpm")
    with open(root + "/etc/rpm/macros", "w") as f:
        f.write("%_dbpath /var/lib/rpm\n")
    dbpath = ["--root", root, "--dbpath", "/var/lib/rpm"]
    run(["rpm"] + dbpath + ["--initdb"])
    run(["rpm"] + dbpath + ["--nodeps", "--noscripts", "-i"] + [rpms_by_name[n] for n in names])
    run(["rpm"] + dbpath + ["--import", root + KEY_FILE])
    # RHEL's dnf.conf, and none of Debian's own plugins but the two the host has.
    os.makedirs(root + "/etc/dnf/plugins", exist_ok=True)
    with open(root + "/etc/dnf/dnf.conf", "w") as f:
        f.write("[main]\ngpgcheck=1\ninstallonly_limit=3\nclean_requirements_on_remove=True\n"
                "best=True\nskip_if_unavailable=False\n")
    for plugin in ("local", "copr", "debuginfo-install", "post-transaction-actions",
                   "versionlock"):
        with open("%s/etc/dnf/plugins/%s.conf" % (root, plugin), "w") as f:
            f.write("[main]\nenabled=0\n")
    shutil.rmtree(root + "/var/lib/rpm-state", ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: build_packages.py OUT\n")
        return 2
    out = os.path.abspath(sys.argv[1])
    digest = sources_digest()
    try:
        with open(os.path.join(out, "stamp")) as f:
            if f.read().strip() == digest:
                return 0
    except FileNotFoundError:
        pass
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    top = tempfile.mkdtemp(prefix="simhost-packages-")
    gnupg = os.path.join(top, "gnupg")
    try:
        key, env = make_key(gnupg)
        with open(os.path.join(out, "RPM-GPG-KEY-simhost"), "w") as f:
            f.write(key)

        plain, modular = {}, []
        base = {n: (v, r) for n, v, r in catalog.BASE_PACKAGES + EXTRA_BASE_PACKAGES}
        for os_name in OSES:
            base.update({n: (v, r) for n, v, r in catalog.RELEASE_PACKAGES[os_name]})
        names = set(catalog.CATALOG) - {"almalinux-release"} | set(base)
        for name in sorted(names | {"almalinux-release"}):
            version, release = base.get(name, ("1.0", "1.el8"))
            spec = catalog.CATALOG.get(name, {})
            if spec.get("module") == "virt":
                modular.append(Package(name, MODULE_VERSION, MODULE_RELEASE))
                version = PLAIN_VIRT_VERSION
            plain[name] = Package(name, version, release)
        multilib = Package("glibc", *base["glibc"], arch="i686")
        every = list(plain.values()) + modular + [multilib]
        groups = {}
        for p in every:
            groups.setdefault(p.group(), []).append(p)
        built = {}
        for group in groups.values():
            built.update(build(group, key, top))
        sign(list(built.values()), env, gnupg)

        by_repo = {r: [] for r in MIRROR_REPOS + ["libguestfs-brumo", "kadrimoor"]}
        for name, p in plain.items():
            repos = catalog.CATALOG.get(name, {}).get("repos", ["baseos"])
            for repo in repos:
                if repo != "appstream" or "module" not in catalog.CATALOG[name]:
                    by_repo[repo].append(built[id(p)])
        by_repo["baseos"].append(built[id(multilib)])
        by_repo["appstream"] += [built[id(p)] for p in modular]
        for repo in MIRROR_REPOS:
            repository(os.path.join(out, "mirror", repo), by_repo[repo],
                       virt_module(modular) if repo == "appstream" else None)
        guestfs = os.path.join(out, "libguestfs")
        repository(os.path.join(guestfs, "centos", RELEASEVER, "noarch"),
                   by_repo["libguestfs-brumo"])
        repository(os.path.join(guestfs, "centos", RELEASEVER, "x86_64"), [])
        shutil.copy(os.path.join(out, "RPM-GPG-KEY-simhost"),
                    os.path.join(guestfs, "RPM-GPG-KEY-libguestfs"))
        repository(os.path.join(out, "panel", "php7", "centos", RELEASEVER, "x86_64"),
                   by_repo["kadrimoor"])

        rpms_by_name = {p.name: built[id(p)] for p in plain.values()}
        for os_name in OSES:
            fresh_root(os.path.join(out, "roots", os_name), os_name, rpms_by_name)
    finally:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=gnupg),
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(top, ignore_errors=True)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write(digest + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
