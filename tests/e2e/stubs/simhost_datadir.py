"""A fresh MariaDB data directory for the simulated host's "mariadb" unit, prepared the way
RHEL 8's unit prepares one (mariadb-install-db with root and the anonymous accounts
without a password, and the "test" database, as MariaDB 10.3 leaves them).

Preparing takes seconds, so where the host has a cache (/var/cache/simhost, bound from
outside the case by zelvora-simhost --cache), it is done once, under a lock, into a
template named after the server binary, and each case gets a copy (sparse: most of the
redo log is zeros)."""

import fcntl
import os

CACHE = "/var/cache/simhost"
SERVER = "/usr/sbin/mariadbd"
# Changes whenever the preparation below does, so that older templates are not used.
TEMPLATE_FORMAT = "1"
TEMPLATE_PREFIX = "mariadb-datadir-"
INSTALL_DB = ["/usr/bin/mariadb-install-db", "--no-defaults", "--user=mysql",
              "--auth-root-authentication-method=normal"]


def run(argv):
    """None when the program succeeded, else the last lines of its output."""
    import subprocess
    with open(os.devnull, "r") as devnull:
        done = subprocess.run(argv, stdin=devnull, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode == 0:
        return None
    return done.stdout.decode(errors="replace").splitlines()[-5:]


def install_db(datadir):
    return run(INSTALL_DB + ["--datadir=" + datadir])


def template_name():
    st = os.stat(SERVER)
    return "%s%s-%d-%d" % (TEMPLATE_PREFIX, TEMPLATE_FORMAT, st.st_size, st.st_mtime_ns)


def make_template(template):
    import pwd
    import shutil
    for old in os.listdir(CACHE):
        if old.startswith(TEMPLATE_PREFIX):
            shutil.rmtree(os.path.join(CACHE, old), ignore_errors=True)
    work = template + ".new"
    mysql = pwd.getpwnam("mysql")
    os.mkdir(work, 0o755)
    os.chown(work, mysql.pw_uid, mysql.pw_gid)
    failure = install_db(work)
    if failure is None:
        os.rename(work, template)
    return failure


def prepare_datadir(datadir):
    """Fills the empty data directory; None on success, else the last lines of the failure."""
    if not os.path.isdir(CACHE):
        return install_db(datadir)
    template = os.path.join(CACHE, template_name())
    with open(os.path.join(CACHE, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(template):
            failure = make_template(template)
            if failure is not None:
                return failure
    return run(["/usr/bin/cp", "-a", "--sparse=always", template + "/.", datadir])
