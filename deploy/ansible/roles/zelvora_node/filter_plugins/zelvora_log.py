"""Filters of the zelvora_node role: the installer's own words for a failed run.

The installation log holds one entry per line, `time=<RFC 3339> level=<level>
msg=<message>`. A value made only of ASCII letters, digits and the characters
-._/@^+ is written bare; any other value is written between double quotes with
Go's escapes (\\a \\b \\f \\n \\r \\t \\v \\\\ \\", \\xHH for control bytes and
bytes that are not UTF-8, \\uHHHH and \\UHHHHHHHH for other non-printable
characters), and an empty message leaves out the msg field.
"""

import re

_CLEAR_SCREEN = "\x1b[H\x1b[2J\x1b[3J"
# A coloured log line of standard output: "\x1b[31mFATA\x1b[0m[2026-01-02 03:04:05] message".
_TERMINAL_LOG_LINE = re.compile(r"\x1b\[3[1-7]m[A-Z]{4}\x1b\[0m\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")
_BANNER = re.compile(r"Zelvora Installer V\S*")
_SIMPLE_ESCAPES = {
    "a": b"\a",
    "b": b"\b",
    "f": b"\f",
    "n": b"\n",
    "r": b"\r",
    "t": b"\t",
    "v": b"\v",
    "\\": b"\\",
    '"': b'"',
}
_HEX_ESCAPES = {"x": 2, "u": 4, "U": 8}


def _unquote(line, pos):
    """Reads the quoted value that starts at line[pos]; returns it and the position after it."""
    out = bytearray()
    pos += 1
    while pos < len(line):
        c = line[pos]
        if c == '"':
            return out.decode("utf-8", errors="replace"), pos + 1
        if c != "\\":
            out += c.encode("utf-8", errors="surrogateescape")
            pos += 1
            continue
        kind = line[pos + 1 : pos + 2]
        if kind in _SIMPLE_ESCAPES:
            out += _SIMPLE_ESCAPES[kind]
            pos += 2
        elif kind in _HEX_ESCAPES:
            digits = line[pos + 2 : pos + 2 + _HEX_ESCAPES[kind]]
            if len(digits) != _HEX_ESCAPES[kind] or not re.fullmatch(r"[0-9a-fA-F]+", digits):
                raise ValueError("bad escape")
            value = int(digits, 16)
            if kind == "x":
                out.append(value)
            else:
                out += chr(value).encode("utf-8", errors="surrogatepass")
            pos += 2 + len(digits)
        else:
            raise ValueError("bad escape")
    raise ValueError("unterminated quoted value")


def zelvora_log_entry(line):
    """The fields of one installation-log line, their values unquoted ({} when it is not one)."""
    line = str(line).rstrip("\n")
    fields = {}
    pos = 0
    try:
        while pos < len(line):
            eq = line.find("=", pos)
            if eq <= pos or " " in line[pos:eq]:
                return {}
            key = line[pos:eq]
            pos = eq + 1
            if line.startswith('"', pos):
                value, pos = _unquote(line, pos)
            else:
                end = line.find(" ", pos)
                end = len(line) if end < 0 else end
                value = line[pos:end]
                pos = end
            fields[key] = value
            if pos < len(line):
                if line[pos] != " ":
                    return {}
                pos += 1
    except ValueError:
        return {}
    return fields


def _printed(run):
    """What the installer printed itself: standard output without the screen clearing and the
    coloured log lines (the pre-check report, for example), or else standard error without the
    banner (a complaint about the command line). Standard error also carries what `clear`
    says without a TERM, which is no reason for the failure."""
    out = run.get("stdout", "") or ""
    while out.startswith(_CLEAR_SCREEN):
        out = out[len(_CLEAR_SCREEN) :]
    printed = "\n".join(line for line in out.split("\n") if not _TERMINAL_LOG_LINE.match(line)).strip()
    if printed:
        return printed
    err = run.get("stderr", "") or ""
    return "\n".join(line for line in err.split("\n") if not _BANNER.fullmatch(line)).strip()


def zelvora_failure_message(run, last_log_line=""):
    """Why a run of the installer failed, in its own words: the message of the fatal log line
    that the run wrote last, or else what it printed (the pre-check report, a complaint about
    the command line)."""
    entry = zelvora_log_entry(last_log_line) if last_log_line else {}
    if entry.get("level") == "fatal" and entry.get("msg"):
        return entry["msg"]
    printed = _printed(run)
    if printed:
        return printed
    return "the installer ended with status {} and gave no reason".format(run.get("rc"))


class FilterModule:
    """Reading the installer's log and output."""

    def filters(self):
        return {
            "zelvora_log_entry": zelvora_log_entry,
            "zelvora_failure_message": zelvora_failure_message,
        }
