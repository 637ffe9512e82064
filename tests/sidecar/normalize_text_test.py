"""The text-normalisation script: its stream contract and its rules."""

from __future__ import annotations

import subprocess
import sys
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "sidecar" / "normalize_text.py"
sys.path.insert(0, str(SCRIPT.parent))
from normalize_text import normalize  # noqa: E402


def run(data: bytes, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), *args], input=data, capture_output=True, check=False)


class StreamContractTest(unittest.TestCase):
    def test_engine_tag_goes_to_standard_error_only_when_asked(self):
        tagged = run(b"Room 101.", "--engine-tag")
        self.assertEqual(tagged.returncode, 0)
        self.assertEqual(tagged.stdout.decode(), "Room one hundred one.")
        self.assertEqual(tagged.stderr.decode().splitlines(), ["NORMALIZE_ENGINE=regex"])
        plain = run(b"Room 101.")
        self.assertEqual((plain.returncode, plain.stderr), (0, b""))

    def test_layout_and_unicode_pass_through_unchanged(self):
        text = "Caf\u00e9 \u201cna\u00efve\u201d\r\n\n\tIndented \u2014 line.\n\n\n"
        result = run(text.encode())
        self.assertEqual(result.stdout.decode(), text)

    def test_empty_input_gives_empty_output(self):
        result = run(b"", "--engine-tag")
        self.assertEqual((result.returncode, result.stdout), (0, b""))

    def test_invalid_utf8_input_still_gives_valid_utf8(self):
        result = run(b"Bad \xff byte 5.")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode("utf-8"), "Bad \ufffd byte five.")


class RulesTest(unittest.TestCase):
    CASES = [
        # cardinals, decimals, grouping, zero-padded codes, huge numbers
        ("I have 3 cats and 42 dogs.", "I have three cats and forty-two dogs."),
        ("It cost 1,234,567 votes.", "It cost one million two hundred thirty-four thousand five hundred sixty-seven votes."),
        ("Pi is 3.14, not 3.", "Pi is three point one four, not three."),
        ("Agent 007 called 0.5 times.", "Agent zero zero seven called zero point five times."),
        ("Version 2.0.1 and MP3 and COVID-19.", "Version 2.0.1 and MP3 and COVID-nineteen."),
        ("It was 1234567890123456789 long.", "It was one two three four five six seven eight nine zero one two three four five six seven eight nine long."),
        ("A -5 rating, well-known 10-12.", "A minus five rating, well-known ten-twelve."),
        # ordinals and dates
        ("The 1st, 2nd, 3rd, 11th, 22nd and 101st.", "The first, second, third, eleventh, twenty-second and one hundred first."),
        ("On May 5, 2021 and Dec. 25.", "On May fifth, twenty twenty-one and Dec. twenty-fifth."),
        # years and decades
        ("In 1984 and 1905 and 1900.", "In nineteen eighty-four and nineteen oh five and nineteen hundred."),
        ("Since 2024, 2024 people; 1066 AD.", "Since twenty twenty-four, two thousand twenty-four people; ten sixty-six AD."),
        ("In 2005 it rained.", "In two thousand five it rained."),
        ("The 1960s, the '70s and the 80s.", "The nineteen sixties, the seventies and the eighties."),
        # money
        ("$5, $1, $0.99, $1,200.50.", "five dollars, one dollar, ninety-nine cents, one thousand two hundred dollars and fifty cents."),
        ("£5.20 and €3 million and $2.5bn and ¥500.", "five pounds and twenty pence and three million euros and two point five billion dollars and five hundred yen."),
        # percent, degrees, units
        ("50% and 3.5 % and -2%.", "fifty percent and three point five percent and minus two percent."),
        ("It was 45°F or 7 °C, a 90° turn.", "It was forty-five degrees Fahrenheit or seven degrees Celsius, a ninety degrees turn."),
        ("Run 5 km at 12 km/h, 1 mi, 26.2 mi.", "Run five kilometers at twelve kilometers per hour, one mile, twenty-six point two miles."),
        ("1 ft or 6 ft, 1 kg or 2kg, 500 mg, 16 GB.", "one foot or six feet, one kilogram or two kilograms, five hundred milligrams, sixteen gigabytes."),
        ("Wait 10 min, not 5 in the morning.", "Wait ten minutes, not five in the morning."),
        # times
        ("At 7:30 pm, 10:05, 12:00 and 9 a.m.", "At seven thirty p.m., ten oh five, twelve o'clock and nine a.m."),
        ("Meet at 6am or 11 PM.", "Meet at six a.m. or eleven p.m."),
        # fractions and symbols
        ("Add 1/2 cup, 3/4 inch, 2½ cups, ¼ tsp.", "Add one half cup, three quarters inch, two and a half cups, one quarter tsp."),
        ("Open 24/7 since 12/25/2020.", "Open twenty-four/seven since twelve twenty-five twenty twenty."),
        # numeric dates: their numbers, never "zero three", no separator left
        ("Due 12/03/2024, or 3.12.2024, or 01-02-1999.",
         "Due twelve three twenty twenty-four, or three twelve twenty twenty-four, or one two nineteen ninety-nine."),
        ("Filed 2024-03-12.", "Filed twenty twenty-four three twelve."),
        ("Not dates: 45/67/2024, 2024-13-40, 1/2/3.", "Not dates: forty-five/sixty-seven/two thousand twenty-four, two thousand twenty-four-thirteen-forty, one/two/three."),
        ("Salt & pepper, R&D, 2+2=4, #1, ~30 people, 3×4.", "Salt and pepper, R and D, two plus two equals four, number one, about thirty people, three times four."),
        ("Pages 10–20.", "Pages ten to twenty."),
        # abbreviations and Roman numerals
        ("Dr. Smith met Mr. Jones, Jr. and Mrs. Lee vs. Ms. Day.", "Doctor Smith met Mister Jones, Junior and Missus Lee versus Miz Day."),
        ("In St. Louis on Baker St. Then", "In Saint Louis on Baker St. Then"),
        ("Fruit, e.g. apples, i.e. food, etc., and so on etc.", "Fruit, for example, apples, that is, food, et cetera, and so on et cetera."),
        ("See p. 5, pp. 7, No. 3, Fig. 2.", "See page five, pages seven, number three, figure two."),
        ("Chapter XIV and Part II, Act IIII.", "Chapter fourteen and Part two, Act IIII."),
        ("After World War II ended.", "After World War two ended."),
        # telephone numbers digit by digit
        ("Call 1-800-555-1234 or (212) 555-1234.",
         "Call one, eight zero zero, five five five, one two three four or two one two, five five five, one two three four."),
        ("I think I am here.", "I think I am here."),
    ]

    def test_rules(self):
        for text, expected in self.CASES:
            with self.subTest(text=text):
                self.assertEqual(normalize(text), expected)


if __name__ == "__main__":
    unittest.main()
