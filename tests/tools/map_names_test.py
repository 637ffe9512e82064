"""The map (docs/ARCHITECTURE.md) names only what exists: every file or folder it cites is in
the tree, every owner in its table is declared in the header the row names, and every other
name it cites is found in the sources."""
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAP = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
SOURCE_DIRS = ["src", "ui/src", "tools", "scripts", "tests", "sidecar", "cmake", "bench"]
SOURCE_FILES = ["CMakeLists.txt", "Makefile", "docs/include_rules.txt"]
TEXT_SUFFIXES = (".cpp", ".hpp", ".h", ".ts", ".tsx", ".py", ".txt", ".json", ".cmake", ".sh", ".mjs", ".md", "")
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_:]*(\(\))?$")
PATH_SUFFIX = re.compile(r"\.(cpp|hpp|ts|tsx|py|md|json|txt|mjs|sh)$")


def backticked(text):
    return re.findall(r"`([^`\n]+)`", text)


def looks_like_path(token):
    """A cited file or folder; a bare suffix (".hpp") and an install prefix ("P/bin") are not."""
    if " " in token or "<" in token or token.startswith(".") or re.match(r"^[A-Z]/", token):
        return False
    return "/" in token or bool(PATH_SUFFIX.search(token))


def resolve(token):
    """The file or folder a cited path names, tried as written, under src/, and as a module."""
    token = token.rstrip("/")
    for base in (ROOT, os.path.join(ROOT, "src")):
        candidate = os.path.join(base, token)
        for path in (candidate, candidate + ".hpp", candidate + ".cpp"):
            if os.path.exists(path):
                return path
    return None


def read_sources():
    texts = []
    for d in SOURCE_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, d)):
            dirnames[:] = [n for n in dirnames if n not in ("node_modules", "build", "dist", "__pycache__")]
            for name in filenames:
                if name.endswith(TEXT_SUFFIXES):
                    with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                        texts.append(f.read())
    for name in SOURCE_FILES:
        with open(os.path.join(ROOT, name), encoding="utf-8", errors="replace") as f:
            texts.append(f.read())
    return "\n".join(texts)


def owner_rows(text):
    """(row text, [(path, [names])]) for each row of the owner table."""
    section = text.split("## One owner per job", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        if not line.startswith("| ") or line.startswith("| job ") or line.startswith("|---"):
            continue
        owner = line.split("|")[2]
        groups = []
        for token in backticked(owner):
            if looks_like_path(token):
                groups.append((token, []))
            elif groups and IDENTIFIER.match(token):
                groups[-1][1].append(token.removesuffix("()"))
        rows.append((line, groups))
    return rows


def file_and_sibling(path):
    texts = []
    stem, ext = os.path.splitext(path)
    for p in {path, stem + ".hpp", stem + ".cpp"} if ext in (".hpp", ".cpp") else {path}:
        if os.path.isfile(p):
            with open(p, encoding="utf-8", errors="replace") as f:
                texts.append(f.read())
    return "\n".join(texts)


class MapNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(MAP, encoding="utf-8") as f:
            cls.text = f.read()
        cls.sources = read_sources()

    def test_every_cited_path_exists(self):
        missing = [t for t in backticked(self.text) if looks_like_path(t) and resolve(t) is None]
        self.assertEqual(missing, [])

    def test_every_owner_is_declared_in_the_header_its_row_names(self):
        missing = []
        for line, groups in owner_rows(self.text):
            self.assertTrue(groups, f"an owner row names no file: {line}")
            for token, names in groups:
                path = resolve(token)
                if path is None or os.path.isdir(path):
                    continue  # reported by the path test
                body = file_and_sibling(path)
                missing += [f"{token}: {n}" for n in names if not re.search(r"\b" + re.escape(n) + r"\b", body)]
        self.assertEqual(missing, [])

    def test_every_other_cited_name_is_in_the_sources(self):
        names = {t.removesuffix("()") for t in backticked(self.text) if IDENTIFIER.match(t) and not looks_like_path(t)}
        missing = sorted(n for n in names if not re.search(r"\b" + re.escape(n) + r"\b", self.sources))
        self.assertEqual(missing, [])

    def test_the_map_stays_a_map(self):
        lines = self.text.splitlines()
        self.assertLessEqual(max(len(line) for line in lines), 200)


if __name__ == "__main__":
    unittest.main()
