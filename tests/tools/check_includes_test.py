"""tools/check_includes.py on small trees: each broken rule is found, a clean tree passes."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "check_includes.py")

# Three layers, a unit named apart (top/main.cpp may reach everything) and a file-level
# sibling pair; each case below changes one thing of this tree.
RULES = """\
low:
mid: low
top: low mid
top/main.cpp: low mid top
"""

TREE = {
    "low/text.hpp": "#pragma once\n#include <string>\n",
    "low/text.cpp": '#include "low/text.hpp"\n',
    "mid/engine.hpp": '#pragma once\n#include "low/text.hpp"\n',
    "mid/engine.cpp": '#include "mid/engine.hpp"\n#include "mid/helper.hpp"\n',
    "mid/helper.hpp": "#pragma once\n",
    "mid/helper.cpp": '#include "mid/helper.hpp"\n#include "low/text.hpp"\n',
    "top/command.cpp": '#include "mid/engine.hpp"\n',
    "top/main.cpp": '#include "top/command.hpp"\n#include "mid/engine.hpp"\n',
    "top/command.hpp": "#pragma once\n",
}


def run_check(tree, rules):
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                f.write(text)
        rules_path = os.path.join(root, "rules.txt")
        with open(rules_path, "w", encoding="utf-8") as f:
            f.write(rules)
        done = subprocess.run([sys.executable, CHECK, "--src", src, "--rules", rules_path],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


class CheckIncludes(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_check(TREE, RULES)
        self.assertEqual((code, out), (0, ""))

    def test_each_broken_rule_fails_and_names_its_place(self):
        cases = [
            # (what is wrong, files changed, rules, a text the report must hold)
            ("a lower layer includes a higher one",
             {"low/text.cpp": '#include "low/text.hpp"\n#include "mid/engine.hpp"\n'}, RULES,
             'low/text.cpp: low may not include mid ("mid/engine.hpp")'),
            ("a layer skips to the top through an angle-bracket include",
             {"mid/helper.cpp": "#include <top/command.hpp>\n"}, RULES,
             'mid/helper.cpp: mid may not include top ("top/command.hpp")'),
            ("a relative include reaches another folder",
             {"low/text.cpp": '#include "../mid/helper.hpp"\n'}, RULES,
             "low/text.cpp: low may not include mid"),
            ("only the unit named apart may include its own folder's top",
             {"top/command.cpp": '#include "top/main.cpp"\n'}, RULES,
             "top/command.cpp: top may not include top/main.cpp"),
            ("a folder the table does not know",
             {"extra/thing.cpp": '#include "low/text.hpp"\n'}, RULES,
             "extra/thing.cpp: its folder is not in the table"),
            ("an include of a header that is not there",
             {"mid/engine.cpp": '#include "mid/gone.hpp"\n'}, RULES,
             'mid/engine.cpp: includes "mid/gone.hpp", which is no file of the tree'),
            ("two files of one folder need each other",
             {"mid/helper.cpp": '#include "mid/helper.hpp"\n#include "mid/engine.hpp"\n'}, RULES,
             "include cycle between files: mid/engine, mid/helper"),
            ("a table that allows a cycle",
             {"low/text.cpp": '#include "mid/helper.hpp"\n'}, RULES.replace("low:\n", "low: mid\n"),
             "include cycle between folders: low, mid"),
            ("a table that names an unknown unit",
             {}, RULES.replace("mid: low", "mid: low base"),
             "mid allows base, which is not in the table"),
            ("a table line without its colon",
             {}, RULES + "stray\n", "expected 'unit: allowed units'"),
        ]
        for what, changed, rules, expected in cases:
            with self.subTest(what):
                code, out = run_check({**TREE, **changed}, rules)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_cycle_in_the_table_is_refused_before_any_include_uses_it(self):
        code, out = run_check(TREE, RULES.replace("low:\n", "low: top\n"))
        self.assertEqual(code, 1)
        self.assertIn("the table allows a cycle among low, mid, top", out)

    def test_include_with_a_trailing_comment_counts(self):
        code, out = run_check({**TREE, "low/text.cpp": '#include "top/command.hpp"  // for now\n'}, RULES)
        self.assertEqual(code, 1)
        self.assertIn("low may not include top", out)


if __name__ == "__main__":
    unittest.main()
