"""tools/check_number_text.py on small trees: each locale-bound number is found, the owner
and locale-free code pass."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "check_number_text.py")

HEADER = """\
#pragma once
struct Reading {
  double mean_db = 0.0;
  int count = 0;
};
"""

# Code that writes and reads numbers without the locale: none of it is a finding.
CLEAN = r"""
#include "util/number_text.hpp"
// std::snprintf(buf, sizeof buf, "%.2f", v) in a comment is no call.
std::string a(int chapter, const Reading& r, unsigned long long h) {
  char num[16];
  std::snprintf(num, sizeof num, "%02d", chapter);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", h);
  const auto seconds = static_cast<int64_t>(r.mean_db);
  std::string t = "no %.2f here, only text; strtod( in a string";
  return std::string(num) + std::to_string(seconds) + std::to_string(r.count) + fixed_decimal(r.mean_db, 2) + t;
}
"""

CASES = {
    "printf with a float conversion": ('std::snprintf(buf, sizeof buf, "volume=%.2fdB", gain);', "snprintf"),
    "a format split over literals": ('snprintf(b, 9, "at=" "%g", v);', "snprintf"),
    "a format with a comma before the conversion": ('std::snprintf(t, 64, "a=%d,b=%.3f", i, x);', "snprintf"),
    "fprintf of %e": ('std::fprintf(stderr, "%e\\n", x);', "fprintf"),
    "strtod": ("double v = std::strtod(s.c_str(), nullptr);", "strtod"),
    "atof": ("double v = atof(s);", "atof"),
    "std::stod": ("double v = std::stod(s);", "stod"),
    "sscanf of %lf": ('std::sscanf(s, "%lf", &v);', "sscanf"),
    "a string stream": ("std::ostringstream out; out << 1.5;", "ostringstream"),
    "a locale-aware format": ('auto t = fmt::format("{:L}", n);', "locale-aware"),
    "setlocale outside the window": ('setlocale(LC_ALL, "");', "setlocale"),
    "to_string of a double": ("double gain = 1.5;\nauto t = std::to_string(gain);", "to_string"),
    "to_string of a literal": ("auto t = std::to_string(0.5);", "to_string"),
    "to_string of a cast": ("auto t = std::to_string(static_cast<double>(n) / 2);", "to_string"),
    "to_string of a double member": ("auto t = std::to_string(r.mean_db);", "to_string"),
    "to_string of a double auto": ("auto x = 2.0 * n;\nauto t = std::to_string(x);", "to_string"),
}


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--src", src], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckNumberText(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_check({"audio/reading.hpp": HEADER, "audio/reading.cpp": CLEAN})
        self.assertEqual((code, out), (0, ""))

    def test_each_locale_bound_number_is_found(self):
        for name, (line, word) in CASES.items():
            with self.subTest(name):
                body = "#include \"audio/reading.hpp\"\nvoid f(const Reading& r, int n) {\n" + line + "\n}\n"
                code, out = run_check({"audio/reading.hpp": HEADER, "audio/use.cpp": body})
                self.assertEqual(code, 1, out)
                self.assertIn("audio/use.cpp:", out)
                self.assertIn(word, out)

    def test_the_owner_and_the_window_may(self):
        owner = 'std::string f(double v) { char b[64]; std::snprintf(b, 64, "%.2f", v); return b; }\n'
        window = 'bool open() { setlocale(LC_ALL, ""); setlocale(LC_NUMERIC, "C"); return true; }\n'
        code, out = run_check({"util/number_text.cpp": owner, "shell/window/desktop_window.cpp": window})
        self.assertEqual((code, out), (0, ""))


if __name__ == "__main__":
    unittest.main()
