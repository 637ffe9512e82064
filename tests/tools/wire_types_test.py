"""tools/wire_types.py: reading the page's types and checking answers against them."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import wire_types  # noqa: E402

TYPES = wire_types.read_types(
    """
// A comment with { braces } and a type that is not one: export type Nope = 1;
/** The kind of a thing. */
export type Kind = "a" | "b";

export interface Part {
  id: string;
  size: number | null;
}

export interface Thing {
  kind: Kind;
  parts: Part[];
  /** Optional, and nullable when present. */
  note?: string | null;
  marks: (number | null)[];
  named: Record<string, Part>;
}

export interface Open {
  id: string;
  [key: string]: unknown;
}
"""
)

GOOD = {"kind": "a", "parts": [{"id": "p", "size": None}], "marks": [1, None], "named": {"x": {"id": "q", "size": 2}}}


class Checks(unittest.TestCase):
    CASES = [
        ("a good answer", "Thing", GOOD, []),
        ("the optional field present", "Thing", dict(GOOD, note="n"), []),
        ("a missing field", "Thing", {k: v for k, v in GOOD.items() if k != "parts"},
         ["answer: the declared field `parts` is missing"]),
        ("an extra field", "Thing", dict(GOOD, extra=1), ["answer: the field `extra` is not declared"]),
        ("a literal outside the union", "Thing", dict(GOOD, kind="c"), ['answer.kind: "c" is not "a" | "b"']),
        ("a wrong type deep inside", "Thing", dict(GOOD, parts=[{"id": 3, "size": 1}]),
         ["answer.parts[0].id: 3 is not string"]),
        ("a boolean is not a number", "Part", {"id": "p", "size": True}, ['answer.size: true is not number | null']),
        ("a record's value", "Thing", dict(GOOD, named={"x": {"id": "q"}}),
         ["answer.named.x: the declared field `size` is missing"]),
        ("an open interface takes extras", "Open", {"id": "o", "more": [1]}, []),
        ("a nullable object names the object's faults", "Part | null", {"id": "p"},
         ["answer: the declared field `size` is missing"]),
        ("null for a nullable object", "Part | null", None, []),
        ("never takes nothing", "never", None, ["answer: an answer where the declaration says there is none"]),
        ("an unknown type name", "Missing", {}, ["answer: the type Missing is not in ui/src/types.ts"]),
    ]

    def test_each_case(self):
        for what, type_text, value, problems in self.CASES:
            with self.subTest(what):
                self.assertEqual(wire_types.check(value, wire_types.parse_type(type_text), TYPES), problems)

    def test_strict_reports_an_open_interfaces_extras(self):
        self.assertEqual(
            wire_types.check({"id": "o", "more": 1}, wire_types.parse_type("Open"), TYPES, strict=True),
            ["answer: the field `more` is not declared"],
        )

    def test_a_type_outside_the_subset_is_named(self):
        for text in ["Map<string, Part>", "Record<number, Part>", "{ a: string }", "string |"]:
            with self.subTest(text):
                with self.assertRaises(wire_types.TypeSyntaxError):
                    wire_types.parse_type(text)


class TheRepositorysTypes(unittest.TestCase):
    def test_every_declared_answer_names_types_the_page_has(self):
        import json

        root = os.path.join(os.path.dirname(__file__), "..", "..")
        with open(os.path.join(root, "ui", "src", "types.ts"), encoding="utf-8") as f:
            types = wire_types.read_types(f.read())
        with open(os.path.join(root, "src", "app", "commands.json"), encoding="utf-8") as f:
            commands = json.load(f)

        def names(node):
            if node["kind"] == "ref":
                yield node["name"]
            inner = node.get("of")
            for n in inner if isinstance(inner, list) else [inner] if inner else []:
                yield from names(n)

        for c in commands:
            for name in names(wire_types.parse_type(c["answer"])):
                self.assertIn(name, types, c["name"])


if __name__ == "__main__":
    unittest.main()
