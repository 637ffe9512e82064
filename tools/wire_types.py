#!/usr/bin/env python3
"""Reads the page's record types (ui/src/types.ts) and checks JSON answers against them.

The page's types are the description of every answer the back end gives (the `answer` of
each command in src/app/commands.json names one). This reads the subset of TypeScript that
file uses:
  export interface Name { field: type; optional?: type; [key: string]: unknown; }
  export type Name = type;
with types made of string, number, boolean, null, unknown, never, string literals, unions
(`a | b`), arrays (`T[]`, `(A | B)[]`), `Record<string, T>` and other names of the file.
An interface with the `[key: string]: unknown` member accepts fields it does not name; any
other refuses them.

  wire_types.py TYPES_TS --json FILE          writes the description as JSON
  wire_types.py TYPES_TS --check TYPE VALUE   checks one JSON value (a file, or - for standard input)
"""

import argparse
import json
import re
import sys

PRIMITIVES = {"string", "number", "boolean", "null", "unknown", "never", "undefined"}
TOKEN = re.compile(r'\s*(?:(\[\])|([A-Za-z_][A-Za-z0-9_]*)|("(?:[^"\\]|\\.)*")|(\S))')


class TypeSyntaxError(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def tokens(text):
    out = []
    pos = 0
    text = text.strip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m or m.end() == pos:
            break
        pos = m.end()
        out.append(next(g for g in m.groups() if g is not None))
    return out


class TypeParser:
    """One type expression: union := postfix ('|' postfix)*; postfix := primary ('[]')*."""

    def __init__(self, text):
        self.text = text
        self.toks = tokens(text)
        self.i = 0

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else None

    def take(self, want=None):
        tok = self.peek()
        if tok is None or (want is not None and tok != want):
            raise TypeSyntaxError(f"`{self.text}`: expected {want or 'a type'}, found {tok or 'the end'}")
        self.i += 1
        return tok

    def parse(self):
        node = self.union()
        if self.peek() is not None:
            raise TypeSyntaxError(f"`{self.text}`: unexpected `{self.peek()}`")
        return node

    def union(self):
        if self.peek() == "|":  # a leading bar, as in a union written over several lines
            self.take()
        members = [self.postfix()]
        while self.peek() == "|":
            self.take()
            members.append(self.postfix())
        return members[0] if len(members) == 1 else {"kind": "union", "of": members}

    def postfix(self):
        node = self.primary()
        while self.peek() == "[]":
            self.take()
            node = {"kind": "array", "of": node}
        return node

    def primary(self):
        tok = self.take()
        if tok == "(":
            node = self.union()
            self.take(")")
            return node
        if tok.startswith('"'):
            return {"kind": "literal", "value": json.loads(tok)}
        if tok in PRIMITIVES:
            return {"kind": tok}
        if tok == "Record":
            self.take("<")
            key = self.union()
            if key != {"kind": "string"}:
                raise TypeSyntaxError(f"`{self.text}`: only Record<string, T> is read")
            self.take(",")
            value = self.union()
            self.take(">")
            return {"kind": "record", "of": value}
        if re.match(r"^[A-Z]", tok):
            return {"kind": "ref", "name": tok}
        raise TypeSyntaxError(f"`{self.text}`: `{tok}` is not a type this reader knows")


def parse_type(text):
    return TypeParser(text).parse()


def interface_body(text, name, body):
    fields = {}
    open_ended = False
    for member in (m.strip() for m in body.split(";")):
        if not member:
            continue
        if re.match(r"^\[\s*\w+\s*:\s*string\s*\]\s*:\s*unknown$", member):
            open_ended = True
            continue
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_]*)(\?)?\s*:\s*(.+)$", member, flags=re.S)
        if not m:
            raise TypeSyntaxError(f"interface {name}: cannot read the member `{member}`")
        fields[m.group(1)] = {"type": parse_type(m.group(3)), "optional": bool(m.group(2))}
    return {"kind": "object", "fields": fields, "open": open_ended}


def read_types(text):
    """Every exported interface and type alias: name -> type node."""
    text = strip_comments(text)
    types = {}
    bases = {}
    for m in re.finditer(r"export\s+interface\s+(\w+)(?:\s+extends\s+([\w\s,]+?))?\s*\{([^{}]*)\}", text):
        types[m.group(1)] = interface_body(text, m.group(1), m.group(3))
        if m.group(2):
            bases[m.group(1)] = [b.strip() for b in m.group(2).split(",")]
    # An interface that extends others has their fields too (its own win).
    def with_bases(name, seen=()):
        node = types[name]
        fields = {}
        for base in bases.get(name, []):
            if base in seen or base not in types or types[base]["kind"] != "object":
                raise TypeSyntaxError(f"interface {name}: cannot extend `{base}`")
            fields.update(with_bases(base, seen + (name,))["fields"])
        fields.update(node["fields"])
        return {**node, "fields": fields}
    for name in list(bases):
        types[name] = with_bases(name)
    for m in re.finditer(r"export\s+type\s+(\w+)\s*=\s*([^;]+);", text):
        types[m.group(1)] = parse_type(m.group(2))
    return types


def describe(node):
    kind = node["kind"]
    if kind == "literal":
        return json.dumps(node["value"])
    if kind == "union":
        return " | ".join(describe(n) for n in node["of"])
    if kind == "array":
        inner = describe(node["of"])
        return f"({inner})[]" if node["of"]["kind"] == "union" else f"{inner}[]"
    if kind == "record":
        return f"Record<string, {describe(node['of'])}>"
    if kind == "ref":
        return node["name"]
    if kind == "object":
        return "object"
    return kind


def shape_of(node, types):
    """"object" or "array" for a type whose values are one, else None."""
    while node["kind"] == "ref" and node["name"] in types:
        node = types[node["name"]]
    return {"object": "object", "record": "object", "array": "array"}.get(node["kind"])


def kind_of_value(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "array"
    return "object"


def check(value, node, types, where="answer", strict=False):
    """The disagreements between a JSON value and a type node, each "where: what".

    `strict` reports fields an open interface (`[key: string]: unknown`) does not name too."""
    kind = node["kind"]
    if kind == "unknown":
        return []
    if kind == "ref":
        if node["name"] not in types:
            return [f"{where}: the type {node['name']} is not in ui/src/types.ts"]
        return check(value, types[node["name"]], types, where, strict)
    if kind == "union":
        # Of the members of the value's own shape (an object's, an array's), the one whose
        # check finds the fewest faults names them.
        best = None
        for member in node["of"]:
            problems = check(value, member, types, where, strict)
            if not problems:
                return []
            if shape_of(member, types) == kind_of_value(value) in ("object", "array"):
                if best is None or len(problems) < len(best):
                    best = problems
        return best or [f"{where}: {json.dumps(value)[:80]} is not {describe(node)}"]
    if kind == "literal":
        return [] if value == node["value"] else [f"{where}: {json.dumps(value)[:80]} is not {describe(node)}"]
    if kind in PRIMITIVES:
        if kind == "never":
            return [f"{where}: an answer where the declaration says there is none"]
        return [] if kind_of_value(value) == kind else [f"{where}: {json.dumps(value)[:80]} is not {kind}"]
    if kind == "array":
        if not isinstance(value, list):
            return [f"{where}: {kind_of_value(value)} is not {describe(node)}"]
        out = []
        for i, item in enumerate(value):
            out += check(item, node["of"], types, f"{where}[{i}]", strict)
        return out
    if kind == "record":
        if not isinstance(value, dict):
            return [f"{where}: {kind_of_value(value)} is not {describe(node)}"]
        out = []
        for k, item in value.items():
            out += check(item, node["of"], types, f"{where}.{k}", strict)
        return out
    if kind == "object":
        if not isinstance(value, dict):
            return [f"{where}: {kind_of_value(value)} is not an object"]
        out = []
        for name, field in node["fields"].items():
            if name in value:
                out += check(value[name], field["type"], types, f"{where}.{name}", strict)
            elif not field["optional"]:
                out.append(f"{where}: the declared field `{name}` is missing")
        if strict or not node["open"]:
            out += [f"{where}: the field `{k}` is not declared" for k in value if k not in node["fields"]]
        return out
    raise ValueError(f"unknown type node {node}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("types_ts")
    p.add_argument("--json", metavar="FILE")
    p.add_argument("--check", nargs=2, metavar=("TYPE", "VALUE"))
    a = p.parse_args()
    try:
        with open(a.types_ts, encoding="utf-8") as f:
            types = read_types(f.read())
    except (OSError, TypeSyntaxError) as e:
        print(f"{a.types_ts}: {e}", file=sys.stderr)
        return 1
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump(types, f, indent=1, sort_keys=True)
    if a.check:
        type_text, source = a.check
        with (sys.stdin if source == "-" else open(source, encoding="utf-8")) as f:
            value = json.load(f)
        problems = check(value, parse_type(type_text), types)
        for line in problems:
            print(line, file=sys.stderr)
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
