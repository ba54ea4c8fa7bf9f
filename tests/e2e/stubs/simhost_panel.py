"""The panel's own programs as the simulated host runs them: the PHP interpreter of the
panel's stack, which runs the panel's updater, and the compute node's update program
(a file of the update archive that hands over to the stub as the program "update").

The updater's work is read from the command script itself: for --comm=systemupdate,
each line "// schema: STATEMENT" of the script is run against the panel's database with
the real MariaDB client, over the socket, as the account of the credentials file."""

import json
import os
import sys

from simhost_state import HOST_BIN, out

CREDENTIALS = "/usr/local/zelvora/includes/zelvora.conf"
SOCKET = "/var/lib/mysql/mysql.sock"
SCHEMA_MARK = "// schema: "
UPDATE_MARKER = "updated.json"
PHP_VERSION = ("PHP 7.4.33 (cli) (built: Nov  8 2023 10:17:36) ( NTS )\n"
               "Copyright (c) The PHP Group\n"
               "Zend Engine v3.4.0, Copyright (c) Zend Technologies\n")
# Options of the interpreter that take a value.
PHP_VALUE_OPTIONS = ("-d", "-c", "-z")


def php(args):
    i = 0
    while i < len(args) and args[i].startswith("-"):
        if args[i] in ("-v", "--version"):
            out(PHP_VERSION)
            return 0
        i += 2 if args[i] in PHP_VALUE_OPTIONS else 1
    if i >= len(args):
        return 0
    script, script_args = args[i], args[i + 1:]
    if not os.path.isfile(script):
        out("Could not open input file: %s\n" % script)
        return 1
    if "--comm=systemupdate" in script_args:
        return system_update(script)
    return 0


def read_credentials():
    """(database, user, password) of the credentials file, or None and why not."""
    try:
        with open(CREDENTIALS) as f:
            fields = f.readline().rstrip("\n").split(":")
    except OSError as e:
        return None, "cannot read %s: %s" % (CREDENTIALS, e.strerror)
    if len(fields) != 5:
        return None, "%s does not hold the database settings" % CREDENTIALS
    return (fields[0], fields[1], fields[2]), None


def system_update(script):
    import subprocess
    with open(script) as f:
        statements = [line.strip()[len(SCHEMA_MARK):] for line in f
                      if line.strip().startswith(SCHEMA_MARK)]
    out("Zelvora system update\n")
    credentials, why = read_credentials()
    if credentials is None:
        out("System update failed: %s\n" % why)
        return 1
    database, user, password = credentials
    for statement in statements:
        done = subprocess.run(
            [HOST_BIN + "/mariadb", "--no-defaults", "--socket=" + SOCKET, "--user=" + user,
             "--database=" + database, "--batch", "--execute=" + statement],
            env={"MYSQL_PWD": password}, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        if done.returncode != 0:
            out("System update failed: %s" % done.stdout.decode(errors="replace"))
            return 1
        out("Applied: %s\n" % statement)
    out("System update finished\n")
    return 0


def update(args):
    """Leaves its arguments beside itself and says that it ran. The file is synced:
    the installer makes what host programs wrote durable with syncfs, which a FUSE
    file system standing in for a disk that loses power (LazyFS) does not see."""
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    with open(os.path.join(here, UPDATE_MARKER), "w") as f:
        json.dump(args, f)
        f.flush()
        os.fsync(f.fileno())
    out("Zelvora node update finished\n")
    return 0
