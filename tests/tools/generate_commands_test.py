"""The command declaration's reader refuses what would make a wrong table or list."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(ROOT, "tools", "generate_commands.py")

GOOD = {"name": "get_thing", "mode": "sync", "args": {"thingId": "string"}, "answer": "Thing"}


def run(declaration, *options):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "commands.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(declaration if isinstance(declaration, str) else json.dumps(declaration))
        outputs = {o: os.path.join(d, o.strip("-")) for o in options}
        argv = [sys.executable, GENERATOR, path]
        for option, out in outputs.items():
            argv += [option, out]
        done = subprocess.run(argv, capture_output=True, text=True, check=False)
        written = {}
        for option, out in outputs.items():
            if os.path.exists(out):
                with open(out, encoding="utf-8") as f:
                    written[option] = f.read()
        return done, written


class Refusals(unittest.TestCase):
    CASES = [
        ("not JSON", "[", "Expecting value"),
        ("an empty list", [], "non-empty list"),
        ("a name with capitals", [dict(GOOD, name="Get_thing")], "lower case"),
        ("a name twice", [GOOD, dict(GOOD, mode="async")], "command get_thing is declared twice"),
        ("an unknown key", [dict(GOOD, sate=False)], "command get_thing: unknown key `sate`"),
        ("an unknown mode", [dict(GOOD, mode="blocking")], "`mode` must be"),
        ("a state that is not true or false", [dict(GOOD, state="no")], "`state` must be true or false"),
        ("arguments as a list", [dict(GOOD, args=["thingId"])], "`args` must be an object"),
        ("an argument without a type", [dict(GOOD, args={"thingId": ""})], "argument `thingId` needs a type"),
        ("an argument name that is not one", [dict(GOOD, args={"thing id": "string"})], "is not an argument name"),
        ("no answer", [{k: v for k, v in GOOD.items() if k != "answer"}], "`answer` needs a type"),
    ]

    def test_each_fault_is_named_and_nothing_is_written(self):
        for what, declaration, message in self.CASES:
            with self.subTest(what):
                done, written = run(declaration, "--cpp", "--ts")
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertEqual(written, {})


class Outputs(unittest.TestCase):
    def test_the_table_keeps_mode_state_and_argument_keys_and_the_list_imports_only_named_types(self):
        declaration = [
            dict(GOOD, state=False),
            {"name": "save_things", "mode": "async", "args": {"things": "Record<string, Thing[]>"}, "answer": "null"},
            {"name": "ping", "mode": "sync", "args": {}, "answer": "string | null"},
        ]
        done, written = run(declaration, "--cpp", "--ts")
        self.assertEqual(done.returncode, 0, done.stderr)
        cpp = written["--cpp"]
        for row in [
            '{"get_thing", Mode::Sync, false, {"thingId"}}',
            '{"save_things", Mode::Async, true, {"things"}}',
            '{"ping", Mode::Sync, true, {}}',
        ]:
            self.assertIn(row, cpp)
        ts = written["--ts"]
        self.assertIn('import type {\n  Thing,\n} from "./types";', ts)
        self.assertIn("  ping: {\n    args: Record<string, never>;\n    answer: string | null;\n  };", ts)
        self.assertIn('export const COMMAND_NAMES: readonly CommandName[] = [\n  "get_thing",\n  "save_things",\n  "ping",\n];', ts)

    def test_a_stale_list_fails_the_check(self):
        with tempfile.TemporaryDirectory() as d:
            declaration = os.path.join(d, "commands.json")
            listed = os.path.join(d, "commands.ts")
            with open(declaration, "w", encoding="utf-8") as f:
                json.dump([GOOD], f)
            subprocess.run([sys.executable, GENERATOR, declaration, "--ts", listed], check=True)
            check = [sys.executable, GENERATOR, declaration, "--check-ts", listed]
            self.assertEqual(subprocess.run(check, capture_output=True, check=False).returncode, 0)
            with open(declaration, "w", encoding="utf-8") as f:
                json.dump([GOOD, dict(GOOD, name="get_other")], f)
            stale = subprocess.run(check, capture_output=True, text=True, check=False)
            self.assertEqual(stale.returncode, 1)
            self.assertIn("--ts ui/src/commands.ts", stale.stderr)


if __name__ == "__main__":
    unittest.main()
