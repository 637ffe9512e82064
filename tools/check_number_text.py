#!/usr/bin/env python3
"""Numbers as text have one owner (src/util/number_text), checked.

The C library writes and reads decimals by the process's locale: under a desktop language
that writes "3,50" a gain given to ffmpeg as printf("%.2f") breaks its filter graph, and
strtod stops reading "12.5" at the point. Outside the owner, this fails:
  - a printf-family call (printf, fprintf, sprintf, snprintf, vsnprintf, ...) whose literal
    format has a floating conversion (%f, %.2f, %g, %e, %a, ...);
  - a scanf-family call whose literal format reads a floating value;
  - strtod, strtof, strtold, atof, std::stod, std::stof, std::stold;
  - std::to_string of a floating value: a floating literal, a cast to double or float, or a
    name whose nearest declaration before the call (in the file, else in its header) is
    double or float, or a member that the headers declare only as double or float;
  - string streams (ostringstream, istringstream, stringstream), which write by a locale;
  - a locale-aware format ("{:L}", "{:.2Lf}") for fmt or std::format;
  - setlocale outside the window module (src/shell/window/), which keeps LC_NUMERIC at "C".
Comments and the text of string literals (but for the formats read above) are not looked at.
Exit status 0 when nothing is found, 1 with one line per finding otherwise.
"""

import argparse
import os
import re
import sys

from check_includes import source_files

OWNER = ("util/number_text.hpp", "util/number_text.cpp")
WINDOW = "shell/window/"

PRINTF = re.compile(r"\b(?:std::)?(?:v?s?n?printf|v?fprintf|v?dprintf|v?asprintf)\s*\(")
SCANF = re.compile(r"\b(?:std::)?(?:v?s?scanf|v?fscanf)\s*\(")
PRINTF_FLOAT = re.compile(r"%[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*)?)?(?:hh|h|ll|l|L|q|j|z|Z|t)?[fFeEgGaA]")
SCANF_FLOAT = re.compile(r"%\*?\d*(?:l|L|ll)?[fFeEgGaA]")
READERS = re.compile(r"(?<![\w:])(?:std::)?(?:strtod|strtof|strtold|atof|stod|stof|stold)\s*\(")
STREAMS = re.compile(r"\b(?:std::)?(?:o|i)?stringstream\b|\b(?:std::)?(?:w)?(?:o|i)?stringstream\b")
LOCALE_FORMAT = re.compile(r"\{[^{}]*:[^{}]*L[^{}]*\}")
SETLOCALE = re.compile(r"\bsetlocale\s*\(")
TO_STRING = re.compile(r"\bstd::to_string\s*\(")
FLOAT_LITERAL = re.compile(r"(?<![\w.])(?:\d+\.\d*|\.\d+|\d+(?=[eE][-+]?\d))(?:[eE][-+]?\d+)?[fFlL]?(?![\w.])")
FLOAT_CAST = re.compile(r"\b(?:static_cast|double_cast)<\s*(?:long\s+)?(?:double|float)\s*>|\((?:long\s+)?(?:double|float)\)")
IDENT = re.compile(r"[A-Za-z_]\w*")


def strip_comments(text):
    """The text with comments blanked (newlines kept) and string literals kept whole."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
            out.append(text[i:j])
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blank_strings(code):
    """The code with the inside of every string and character literal blanked."""
    def blank(m):
        s = m.group(0)
        return s[0] + " " * (len(s) - 2) + s[-1]
    code = re.sub(r'R"(\w*)\((?:.|\n)*?\)\1"', lambda m: re.sub(r"[^\n]", " ", m.group(0)), code)
    return re.sub(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, code)


def call_arguments(code, open_paren):
    """The text between the parenthesis at `open_paren` and its match."""
    depth, i = 0, open_paren
    while i < len(code):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return code[open_paren + 1:i]
        i += 1
    return code[open_paren + 1:]


def split_top(args):
    """Top-level comma-separated arguments."""
    parts, depth, cur, quote, i = [], 0, [], None, 0
    while i < len(args):
        c = args[i]
        if quote:
            if c == "\\":
                cur.append(args[i:i + 2])
                i += 2
                continue
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0 and not quote:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    parts.append("".join(cur))
    return parts


def literal_text(arg):
    """The joined text of the string literals an argument is made of, or None."""
    pieces = re.findall(r'"((?:\\.|[^"\\])*)"', arg)
    rest = re.sub(r'"(?:\\.|[^"\\])*"', "", arg).strip()
    if not pieces or rest:
        return None
    return "".join(pieces)


def line_of(code, pos):
    return code.count("\n", 0, pos) + 1


DECL_TYPE = r"(?:const\s+|constexpr\s+|static\s+|inline\s+)*"


def declared_type(code, name, before):
    """The type text of the nearest declaration of `name` before `before`, or None."""
    pattern = re.compile(
        r"(?:^|[;{}(,]\s*|\n\s*)" + DECL_TYPE +
        r"((?:std::)?[\w:]+(?:<[^;(){}]*?>)?)\s*[&*]*\s*(?:const\s+)?\b" + re.escape(name) + r"\b\s*(?=[=;,){\[]|\n)")
    best = None
    for m in pattern.finditer(code, 0, before):
        kind = m.group(1)
        if kind in ("return", "else", "case", "delete", "new", "throw", "co_return", "goto"):
            continue
        best = (kind, m.end())
    if not best:
        return None
    kind, end = best
    if kind == "auto":
        init = code[end:code.find(";", end)]
        return "double" if FLOAT_LITERAL.search(init) or FLOAT_CAST.search(init) else "auto"
    return kind


def is_floating_type(kind):
    return kind is not None and re.fullmatch(r"(?:long\s+)?(?:double|float)|std::optional<\s*(?:double|float)\s*>", kind)


def member_types(headers):
    """{member name: set of 'float' / 'other'} over the data members the headers declare."""
    types = {}
    decl = re.compile(r"^\s*(?:const\s+)?((?:std::)?[\w:]+(?:<[^;]*?>)?)\s+(\w+)\s*(?:=[^;]*)?;", re.M)
    for code in headers:
        for m in decl.finditer(code):
            kind, name = m.group(1), m.group(2)
            if kind in ("return", "using", "namespace", "typedef", "friend"):
                continue
            types.setdefault(name, set()).add("float" if is_floating_type(kind) else "other")
    return types


def floating_argument(arg, code, header, pos, members):
    """Why the argument of std::to_string is floating, or None."""
    if FLOAT_LITERAL.search(arg) or FLOAT_CAST.search(arg):
        return "a floating value"
    expr = arg.strip()
    m = re.fullmatch(r"(?:\*\s*)?(?:[\w\]\[]+\s*(?:\.|->)\s*)*(\w+)(\s*\(\s*\))?", expr)
    if not m:
        return None
    name = m.group(1)
    via_member = bool(re.search(r"(?:\.|->)\s*" + re.escape(name) + r"\b", expr))
    if via_member:
        kinds = members.get(name, set())
        return "a floating member" if kinds == {"float"} else None
    kind = declared_type(code, name, pos)
    if kind is None and header is not None:
        kind = declared_type(header, name, len(header))
    return "a floating value" if is_floating_type(kind) else None


def findings_in(rel, text, header_text, members):
    findings = []
    code = strip_comments(text)
    bare = blank_strings(code)
    header = blank_strings(strip_comments(header_text)) if header_text else None
    in_window = rel.startswith(WINDOW)

    def add(pos, what):
        findings.append(f"{rel}:{line_of(code, pos)}: {what}")

    for m in PRINTF.finditer(bare):
        args = split_top(call_arguments(code, m.end() - 1))
        for a in args:
            fmt = literal_text(a.strip())
            if fmt is not None and PRINTF_FLOAT.search(fmt.replace("%%", "")):
                add(m.start(), f"{m.group(0).rstrip('( ')} writes a floating value by the locale; use util/number_text")
                break
    for m in SCANF.finditer(bare):
        args = split_top(call_arguments(code, m.end() - 1))
        if any((f := literal_text(a.strip())) is not None and SCANF_FLOAT.search(f.replace("%%", "")) for a in args):
            add(m.start(), f"{m.group(0).rstrip('( ')} reads a floating value by the locale; use util/number_text")
    for m in READERS.finditer(bare):
        add(m.start(), f"{m.group(0).rstrip('( ')} reads by the locale; use util/number_text (parse_float, leading_float)")
    for m in STREAMS.finditer(bare):
        add(m.start(), f"{m.group(0)} writes numbers by a locale; use util/number_text")
    for m in re.finditer(r'"(?:\\.|[^"\\\n])*"', code):
        if LOCALE_FORMAT.search(m.group(0)):
            add(m.start(), "a locale-aware format ({:L}); use util/number_text")
    if not in_window:
        for m in SETLOCALE.finditer(bare):
            add(m.start(), "setlocale outside the window module")
    for m in TO_STRING.finditer(bare):
        arg = call_arguments(bare, m.end() - 1)
        why = floating_argument(arg, bare, header, m.start(), members)
        if why:
            add(m.start(), f"std::to_string of {why} ({arg.strip()}) writes by the locale; use util/number_text")
    return findings


def check(src):
    files = source_files(src)
    texts = {}
    for rel in files:
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            texts[rel] = f.read()
    members = member_types(blank_strings(strip_comments(t)) for r, t in texts.items() if r.endswith((".hpp", ".h")))
    findings = []
    for rel in files:
        if rel in OWNER:
            continue
        header = os.path.splitext(rel)[0] + ".hpp"
        findings += findings_in(rel, texts[rel], texts.get(header) if header != rel else None, members)
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", required=True, help="the source folder (src/)")
    args = parser.parse_args()
    findings = check(args.src)
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
