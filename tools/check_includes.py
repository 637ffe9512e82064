#!/usr/bin/env python3
"""The include rules of the source tree, checked.

Every C++ file under the source folder belongs to one unit: the longest name in the rules
table that is its path or a folder above it (a folder under src/, or a single file or
subfolder the table names apart, as app/main.cpp). A file may include a header of its own
unit and of the units its unit's line lists; anything else fails. Also fails:
  - a unit of the tree the table does not name, or a name the table lists twice;
  - a quoted include that is no file of the tree;
  - a cycle in the table, or among the units (one unit reaching itself through others);
  - a cycle among modules, a module being a header and its source file (a.hpp with a.cpp):
    a.cpp including b.hpp and b.cpp including a.hpp is one.

The table has one line per unit, "unit: allowed units", blank lines and # comments ignored.
Exit status 0 when the tree keeps every rule, 1 with one line per finding otherwise.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.M)
SOURCE_EXTENSIONS = (".cpp", ".hpp", ".h", ".cc", ".c")


def read_rules(path):
    """The table as {unit: set of allowed units}, and the findings of its own form."""
    rules, findings = {}, []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                findings.append(f"{path}:{number}: expected 'unit: allowed units'")
                continue
            unit, allowed = line.split(":", 1)
            unit = unit.strip().strip("/")
            if unit in rules:
                findings.append(f"{path}:{number}: {unit} is listed twice")
            rules[unit] = set(allowed.split())
    for unit, allowed in rules.items():
        for other in sorted(allowed - set(rules)):
            findings.append(f"{path}: {unit} allows {other}, which is not in the table")
    return rules, findings


def source_files(src):
    files = []
    for root, dirs, names in os.walk(src):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(SOURCE_EXTENSIONS):
                files.append(os.path.relpath(os.path.join(root, name), src).replace(os.sep, "/"))
    return files


def unit_of(path, units):
    """The longest table name that is the path or one of its folders; None when none is."""
    best = None
    for unit in units:
        if (path == unit or path.startswith(unit + "/")) and (best is None or len(unit) > len(best)):
            best = unit
    return best


def resolve(include, including, quoted, files):
    """The tree's file an include names: from the tree's root, or beside the including file
    for a quoted one. None when it is no file of the tree."""
    if include in files:
        return include
    if quoted:
        beside = os.path.normpath(os.path.join(os.path.dirname(including), include)).replace(os.sep, "/")
        if beside in files:
            return beside
    return None


def cycles(graph):
    """The strongly connected parts of more than one node, each sorted (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    part.append(member)
                    if member == node:
                        break
                if len(part) > 1:
                    found.append(sorted(part))
    return sorted(found)


def module_of(path):
    return os.path.splitext(path)[0]


def check(src, rules_path):
    rules, findings = read_rules(rules_path)
    for part in cycles({unit: allowed & set(rules) for unit, allowed in rules.items()}):
        findings.append(f"{rules_path}: the table allows a cycle among {', '.join(part)}")

    files = source_files(src)
    known = set(files)
    unit_edges, module_edges = {}, {}
    for path in files:
        unit = unit_of(path, rules)
        if unit is None:
            findings.append(f"{path}: its folder is not in the table")
            continue
        with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            quoted, include = match.group(1) == '"', match.group(2)
            target = resolve(include, path, quoted, known)
            if target is None:
                if quoted:
                    findings.append(f"{path}: includes \"{include}\", which is no file of the tree")
                continue
            target_unit = unit_of(target, rules)
            if target_unit is None:
                continue  # reported once for the file itself
            if module_of(target) != module_of(path):
                module_edges.setdefault(module_of(path), set()).add(module_of(target))
            if target_unit == unit:
                continue
            unit_edges.setdefault(unit, set()).add(target_unit)
            if target_unit not in rules[unit]:
                findings.append(f"{path}: {unit} may not include {target_unit} (\"{include}\")")

    for part in cycles(unit_edges):
        findings.append(f"include cycle between folders: {', '.join(part)}")
    for part in cycles(module_edges):
        findings.append(f"include cycle between files: {', '.join(part)}")
    return findings


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", required=True, help="the source folder (src/)")
    parser.add_argument("--rules", required=True, help="the table of allowed includes")
    args = parser.parse_args(argv)
    findings = check(args.src, args.rules)
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} include rule(s) broken; the table is {args.rules}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
