"""The Ansible role's reading of the installation log: each value unquoted the way the
installer's logger quotes it, and the failure message an operator is shown."""

import pathlib
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(
    0,
    str(pathlib.Path(__file__).resolve().parents[2] / "deploy/ansible/roles/zelvora_node/filter_plugins"),
)

from zelvora_log import zelvora_failure_message, zelvora_log_entry  # noqa: E402

TIME = 'time="2026-12-15T08:36:00+01:00"'


class LogEntryTest(unittest.TestCase):
    def test_messages_are_unquoted_as_the_logger_quotes_them(self):
        cases = [
            # A fatal line of a real run.
            (
                r'msg="Failed to install database engine: Failed to install \"mariadb-server\": exit status 1"',
                'Failed to install database engine: Failed to install "mariadb-server": exit status 1',
            ),
            ("msg=/usr/local/zelvora/data/.os_version", "/usr/local/zelvora/data/.os_version"),
            (r'msg="a\\b\"c\nd\te\rf\ag\bh\fi\vj"', 'a\\b"c\nd\te\rf\ag\bh\fi\vj'),
            (r'msg="C:\\"', "C:\\"),
            (r'msg="colour \x1b[0m, DEL \x7f"', "colour \x1b[0m, DEL \x7f"),
            (r'msg="not UTF-8: \xff, cut short: caf\xc3"', "not UTF-8: \ufffd, cut short: caf\ufffd"),
            ('msg="Größe: 10 GiB, 名前"', "Größe: 10 GiB, 名前"),
            (r'msg="zero width \u200b, tag \U000e0001"', "zero width \u200b, tag \U000e0001"),
            (r'msg="a quoted \"level=info msg=x\" inside"', 'a quoted "level=info msg=x" inside'),
        ]
        for written, message in cases:
            with self.subTest(written=written):
                entry = zelvora_log_entry(f"{TIME} level=fatal {written}")
                self.assertEqual(entry, {"time": "2026-12-15T08:36:00+01:00", "level": "fatal", "msg": message})

    def test_an_empty_message_has_no_msg_field(self):
        self.assertEqual(zelvora_log_entry(f"{TIME} level=fatal\n"), {"time": "2026-12-15T08:36:00+01:00", "level": "fatal"})

    def test_lines_of_another_form_give_nothing(self):
        for line in [
            "",
            "Installation pre-checks were not passed:",
            f'{TIME} level=fatal msg="unterminated',
            rf'{TIME} level=fatal msg="bad escape \q"',
            rf'{TIME} level=fatal msg="short \x4"',
            rf'{TIME} level=fatal msg="beyond Unicode \U00110000"',
            f'{TIME} level=fatal msg="x"y',
            f"{TIME}  level=fatal",
        ]:
            with self.subTest(line=line):
                self.assertEqual(zelvora_log_entry(line), {})


CLEAR = "\x1b[H\x1b[2J\x1b[3J"
INFO = "\x1b[36mINFO\x1b[0m[2026-12-15 08:36:00] Running general system pre-checks             \n"
FATAL = "\x1b[31mFATA\x1b[0m[2026-12-15 08:36:01] Failed to configure DHCPD: boom               \n"
BANNER = "Zelvora Installer V1.0.0\n"


class FailureMessageTest(unittest.TestCase):
    def test_the_fatal_line_of_the_run_wins(self):
        run = {"rc": 1, "stdout": CLEAR + INFO + FATAL, "stderr": BANNER}
        line = f'{TIME} level=fatal msg="Failed to configure DHCPD: boom"'
        self.assertEqual(zelvora_failure_message(run, line), "Failed to configure DHCPD: boom")

    def test_without_a_fatal_line_what_the_installer_printed(self):
        cases = [
            (
                {
                    "rc": 1,
                    "stdout": CLEAR + INFO + "Installation pre-checks were not passed:\n- Port 6767 is in use\n",
                    "stderr": BANNER + "TERM environment variable not set.\n",
                },
                f'{TIME} level=info msg="Running general system pre-checks"',
                "Installation pre-checks were not passed:\n- Port 6767 is in use",
            ),
            (
                {"rc": 1, "stdout": CLEAR + "Installation pre-checks were not passed:\n- x\n", "stderr": BANNER},
                f'{TIME} level=error msg="a failed close"',
                "Installation pre-checks were not passed:\n- x",
            ),
            (
                {"rc": 2, "stdout": "", "stderr": "flag provided but not defined: -bogus\nUsage of zelvora-installer:\n"},
                "",
                "flag provided but not defined: -bogus\nUsage of zelvora-installer:",
            ),
            ({"rc": -9, "stdout": CLEAR + INFO, "stderr": BANNER}, "", "the installer ended with status -9 and gave no reason"),
        ]
        for run, line, message in cases:
            with self.subTest(message=message):
                self.assertEqual(zelvora_failure_message(run, line), message)


if __name__ == "__main__":
    unittest.main()
