#!/usr/bin/env python3
"""Narration text normalisation: turns numerals, units, money, times and common
abbreviations into the words a narrator would say.

Reads the text on standard input and writes the normalised text on standard output
(layout, line breaks and everything that is not rewritten stay as they are). With
--engine-tag it also names itself on standard error as "NORMALIZE_ENGINE=regex".
Standard library only; the program runs it with the python3 found on the search path.
"""

from __future__ import annotations

import re
import sys

ENGINE_TAG = "regex"

_ONES = ("zero one two three four five six seven eight nine ten eleven twelve thirteen "
         "fourteen fifteen sixteen seventeen eighteen nineteen").split()
_TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()
_SCALES = ("", "thousand", "million", "billion", "trillion", "quadrillion")
_MAX_CARDINAL = 10 ** 18 - 1


def _below_thousand(n: int) -> str:
    words = []
    if n >= 100:
        words.append(f"{_ONES[n // 100]} hundred")
        n %= 100
    if n >= 20:
        words.append(_TENS[n // 10] + (f"-{_ONES[n % 10]}" if n % 10 else ""))
    elif n:
        words.append(_ONES[n])
    return " ".join(words)


def digits_words(digits: str) -> str:
    return " ".join(_ONES[int(d)] for d in digits)


def cardinal(n: int) -> str:
    """42 -> "forty-two"; numbers past the quadrillions are read digit by digit."""
    if n < 0:
        return "minus " + cardinal(-n)
    if n > _MAX_CARDINAL:
        return digits_words(str(n))
    if n == 0:
        return "zero"
    groups = []
    scale = 0
    while n:
        n, group = divmod(n, 1000)
        if group:
            groups.append(_below_thousand(group) + (f" {_SCALES[scale]}" if scale else ""))
        scale += 1
    return " ".join(reversed(groups))


_ORDINAL_IRREGULAR = {"one": "first", "two": "second", "three": "third", "five": "fifth",
                      "eight": "eighth", "nine": "ninth", "twelve": "twelfth"}


def ordinal(n: int) -> str:
    words = cardinal(n)
    head, sep, last = words.rpartition(" ")
    stem, hyphen, unit = last.rpartition("-")
    if unit in _ORDINAL_IRREGULAR:
        unit = _ORDINAL_IRREGULAR[unit]
    elif unit.endswith("y"):
        unit = unit[:-1] + "ieth"
    else:
        unit += "th"
    return head + sep + stem + hyphen + unit


def year(n: int) -> str:
    """1984 -> "nineteen eighty-four", 1905 -> "nineteen oh five", 2005 -> "two thousand five"."""
    if 2000 <= n <= 2009 or n < 1000 or n > 2099:
        return cardinal(n)
    century, rest = divmod(n, 100)
    if rest == 0:
        return f"{cardinal(century)} hundred"
    if rest < 10:
        return f"{cardinal(century)} oh {_ONES[rest]}"
    return f"{cardinal(century)} {cardinal(rest)}"


def decimal(text: str) -> str:
    """"3.14" -> "three point one four"; "1,200" -> "one thousand two hundred"."""
    whole, _, frac = text.replace(",", "").partition(".")
    spoken = cardinal(int(whole)) if whole else ""
    if frac:
        spoken = (spoken + " point " if spoken else "point ") + digits_words(frac)
    return spoken


def _is_one(text: str) -> bool:
    return text.replace(",", "") in ("1", "1.0", "1.00")


# ---------------------------------------------------------------------------
# Rules, applied in order. Each produces words only, so a later rule never sees
# digits that an earlier one already spoke.

_NUM = r"\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?"
_START = r"(?<![\w.,])"   # a number does not continue a word or another number
_END = r"(?![\w])"

_CURRENCIES = {
    "$": ("dollar", "dollars", "cent", "cents"),
    "£": ("pound", "pounds", "penny", "pence"),
    "€": ("euro", "euros", "cent", "cents"),
    "¥": ("yen", "yen", None, None),
}
_MONEY_SCALES = {"thousand": "thousand", "k": "thousand", "K": "thousand",
                 "million": "million", "m": "million", "M": "million", "mn": "million",
                 "billion": "billion", "bn": "billion", "b": "billion", "B": "billion",
                 "trillion": "trillion", "tn": "trillion"}

_MONEY = re.compile(
    r"(?<![\w])([$£€¥])\s?(" + _NUM + r")(?:\s?(thousand|million|billion|trillion|mn|bn|tn|[kKmMbB])(?![\w]))?")


def _money(m: re.Match) -> str:
    one, many, sub_one, sub_many = _CURRENCIES[m.group(1)]
    amount, scale = m.group(2), m.group(3)
    if scale:
        return f"{decimal(amount)} {_MONEY_SCALES[scale]} {many}"
    whole, _, frac = amount.replace(",", "").partition(".")
    units = int(whole)
    if len(frac) == 2 and sub_one:
        cents = int(frac)
        if units == 0 and cents:
            return f"{cardinal(cents)} {sub_one if cents == 1 else sub_many}"
        spoken = f"{cardinal(units)} {one if units == 1 else many}"
        if cents:
            spoken += f" and {cardinal(cents)} {sub_one if cents == 1 else sub_many}"
        return spoken
    if frac:
        return f"{decimal(amount)} {many}"
    return f"{cardinal(units)} {one if units == 1 else many}"


_PERCENT = re.compile(_START + r"(-?)(" + _NUM + r")\s?%")
_DEGREES = re.compile(_START + r"(-?)(" + _NUM + r")\s?°\s?([CF])?(?![A-Za-z])")
_TIME = re.compile(_START + r"([01]?\d|2[0-3]):([0-5]\d)" + _END + r"(?:\s?([AaPp])\.?[Mm]\.?(?![\w]))?")
_HOUR_MERIDIEM = re.compile(_START + r"(1[0-2]|0?[1-9])\s?([AaPp])\.?[Mm]\.?(?![\w])")
_ORDINAL = re.compile(_START + r"(\d{1,3}(?:,\d{3})+|\d+)(st|nd|rd|th)" + _END, re.IGNORECASE)
_DECADE = re.compile(r"(?<![\w])(?:(1[0-9]|20)|')?([1-9]0|00)'?s" + _END)
_FRACTION = re.compile(r"(?<![\w.,/])(\d{1,2})/(\d{1,2})(?![\w/])")
_UNICODE_FRACTIONS = {"½": (1, 2), "⅓": (1, 3), "⅔": (2, 3), "¼": (1, 4), "¾": (3, 4),
                      "⅕": (1, 5), "⅛": (1, 8), "⅜": (3, 8), "⅝": (5, 8), "⅞": (7, 8)}
_MIXED_FRACTION = re.compile(_START + r"(\d+)?\s?([" + "".join(_UNICODE_FRACTIONS) + r"])")
_EN_DASH_RANGE = re.compile(r"(?<=\d)\s?–\s?(?=\d)")
_NEGATIVE = re.compile(r"(?<![\w\-])-(?=\d)")
_HASH_NUMBER = re.compile(r"(?<![\w&])#(?=\d)")
_NUMBER = re.compile(_START + r"(" + _NUM + r")" + r"(?![\w]|[.,]\d)")

# (symbol, singular, plural); symbols are matched case-sensitively after a number.
_UNITS = [
    ("km/h", "kilometer per hour", "kilometers per hour"),
    ("kph", "kilometer per hour", "kilometers per hour"),
    ("mph", "mile per hour", "miles per hour"),
    ("kWh", "kilowatt hour", "kilowatt hours"),
    ("km", "kilometer", "kilometers"),
    ("cm", "centimeter", "centimeters"),
    ("mm", "millimeter", "millimeters"),
    ("m", "meter", "meters"),
    ("mi", "mile", "miles"),
    ("ft", "foot", "feet"),
    ("kg", "kilogram", "kilograms"),
    ("mg", "milligram", "milligrams"),
    ("g", "gram", "grams"),
    ("lbs", "pound", "pounds"),
    ("lb", "pound", "pounds"),
    ("oz", "ounce", "ounces"),
    ("ml", "milliliter", "milliliters"),
    ("mL", "milliliter", "milliliters"),
    ("L", "liter", "liters"),
    ("hrs", "hour", "hours"),
    ("hr", "hour", "hours"),
    ("mins", "minute", "minutes"),
    ("min", "minute", "minutes"),
    ("secs", "second", "seconds"),
    ("sec", "second", "seconds"),
    ("ms", "millisecond", "milliseconds"),
    ("TB", "terabyte", "terabytes"),
    ("GB", "gigabyte", "gigabytes"),
    ("MB", "megabyte", "megabytes"),
    ("KB", "kilobyte", "kilobytes"),
    ("kB", "kilobyte", "kilobytes"),
    ("GHz", "gigahertz", "gigahertz"),
    ("MHz", "megahertz", "megahertz"),
    ("kHz", "kilohertz", "kilohertz"),
    ("Hz", "hertz", "hertz"),
    ("kW", "kilowatt", "kilowatts"),
    ("W", "watt", "watts"),
    ("V", "volt", "volts"),
]
_UNIT_NAMES = {symbol: (one, many) for symbol, one, many in _UNITS}
_UNIT = re.compile(_START + r"(-?)(" + _NUM + r")\s?(" + "|".join(re.escape(u[0]) for u in _UNITS)
                   + r")(?![\w/])")

# A year is read as one when something around it says it is a year.
_YEAR_CUES = {"in", "since", "by", "until", "till", "from", "to", "of", "during", "before",
              "after", "around", "circa", "c.", "year", "summer", "winter", "spring", "autumn",
              "fall", "early", "late", "mid", "january", "february", "march", "april", "may",
              "june", "july", "august", "september", "october", "november", "december"}
_ERA = re.compile(r"\s?(BC|AD|BCE|CE)(?![\w])")

_ROMAN_AFTER = re.compile(
    r"\b(Chapter|Part|Book|Volume|Vol\.|Act|Scene|Section|Canto|World War)\s+([IVXLC]+)(?![\w])")

# Telephone numbers are read digit by digit, group by group: "555-1234", "1-800-555-1234",
# "(212) 555-1234".
_PHONE = re.compile(r"(?<![\w\-.,])(?:\(\d{3}\)\s?|(?:\d{1,3}[-.])?\d{3}[-.])?\d{3}[-.]\d{4}(?![\w\-]|[.,]\d)")
_ROMAN_VALUES = {"I": 1, "V": 5, "X": 10, "L": 50, "C": 100}


def _saint_or_street(m: re.Match) -> str:
    # "St." after a capitalised word inside a sentence ends a street name ("on Baker St.");
    # that is left for the voice to read. Otherwise it names a saint ("In St. Louis").
    before = m.string[:m.start()]
    prev = re.search(r"(^|[.!?\"\u201d]\s+|\S\s+)?(\S+)\s+$", before)
    if prev and prev.group(2)[0].isupper() and prev.group(1) and prev.group(1)[0] not in ".!?\"\u201d":
        return m.group(0)
    return "Saint"


_ABBREVIATIONS = [
    (re.compile(r"\bMr\.(?=\s)"), "Mister"),
    (re.compile(r"\bMrs\.(?=\s)"), "Missus"),
    (re.compile(r"\bMs\.(?=\s)"), "Miz"),
    (re.compile(r"\bDr\.(?=\s+[A-Z])"), "Doctor"),
    (re.compile(r"\bProf\.(?=\s+[A-Z])"), "Professor"),
    (re.compile(r"\bSt\.(?=\s+[A-Z])"), _saint_or_street),
    (re.compile(r"\bMt\.(?=\s+[A-Z])"), "Mount"),
    (re.compile(r"\bCapt\.(?=\s+[A-Z])"), "Captain"),
    (re.compile(r"\bLt\.(?=\s+[A-Z])"), "Lieutenant"),
    (re.compile(r"\bSgt\.(?=\s+[A-Z])"), "Sergeant"),
    (re.compile(r"(?<=[A-Za-z],\s)Jr\.|(?<=[A-Za-z]\s)Jr\."), "Junior"),
    (re.compile(r"(?<=[A-Za-z],\s)Sr\.|(?<=[A-Za-z]\s)Sr\."), "Senior"),
    (re.compile(r"\bvs\.?(?=\s)"), "versus"),
    (re.compile(r"\betc\.(?=\s+[a-z]|[,;:)])"), "et cetera"),
    (re.compile(r"\betc\."), "et cetera."),
    (re.compile(r"\be\.g\.,?(?=\s)"), "for example,"),
    (re.compile(r"\bi\.e\.,?(?=\s)"), "that is,"),
    (re.compile(r"\bapprox\.(?=\s)"), "approximately"),
    (re.compile(r"\b[Nn]o\.\s?(?=\d)"), "number "),
    (re.compile(r"\b[Nn]os\.\s?(?=\d)"), "numbers "),
    (re.compile(r"\bpp\.\s?(?=\d)"), "pages "),
    (re.compile(r"\bp\.\s?(?=\d)"), "page "),
    (re.compile(r"\b[Ff]ig\.\s?(?=\d)"), "figure "),
    (re.compile(r"\b[Vv]ol\.\s?(?=\d)"), "volume "),
]

_SYMBOLS = [
    (re.compile(r"(?<=\s)&(?=\s)"), "and"),
    (re.compile(r"(?<=\w)&(?=\w)"), " and "),
    (re.compile(r"(?<=\d)\s?\+\s?(?=\d)"), " plus "),
    (re.compile(r"(?<=\d)\s?=\s?(?=\d)"), " equals "),
    (re.compile(r"(?<=\d)\s?×\s?(?=\d)"), " times "),
    (re.compile(r"(?<![\w~])~(?=\d)"), "about "),
]


def _roman_value(numeral: str) -> int | None:
    total = 0
    prev = 0
    for ch in reversed(numeral):
        value = _ROMAN_VALUES[ch]
        total = total - value if value < prev else total + value
        prev = max(prev, value)
    # Only canonical numerals: "IIII" or "VX" are left alone.
    return total if total and _to_roman(total) == numeral else None


def _to_roman(n: int) -> str:
    out = ""
    for value, sym in ((100, "C"), (90, "XC"), (50, "L"), (40, "XL"), (10, "X"), (9, "IX"),
                       (5, "V"), (4, "IV"), (1, "I")):
        while n >= value:
            out += sym
            n -= value
    return out


def _phone(m: re.Match) -> str:
    return ", ".join(digits_words(group) for group in re.findall(r"\d+", m.group(0)))


def _roman(m: re.Match) -> str:
    value = _roman_value(m.group(2))
    return f"{m.group(1)} {cardinal(value)}" if value else m.group(0)


def _unit(m: re.Match) -> str:
    sign, amount, symbol = m.groups()
    one, many = _UNIT_NAMES[symbol]
    return f"{'minus ' if sign else ''}{decimal(amount)} {one if _is_one(amount) and not sign else many}"


def _percent(m: re.Match) -> str:
    return f"{'minus ' if m.group(1) else ''}{decimal(m.group(2))} percent"


def _degrees(m: re.Match) -> str:
    sign, amount, scale = m.groups()
    word = "degree" if _is_one(amount) and not sign else "degrees"
    name = {"C": " Celsius", "F": " Fahrenheit"}.get(scale or "", "")
    return f"{'minus ' if sign else ''}{decimal(amount)} {word}{name}"


def _clock(hour: int, minute: int) -> str:
    if minute == 0:
        return f"{cardinal(hour)} o'clock"
    if minute < 10:
        return f"{cardinal(hour)} oh {_ONES[minute]}"
    return f"{cardinal(hour)} {cardinal(minute)}"


def _time(m: re.Match) -> str:
    hour, minute, meridiem = int(m.group(1)), int(m.group(2)), m.group(3)
    if meridiem:
        spoken = cardinal(hour) if minute == 0 else _clock(hour, minute)
        return f"{spoken} {meridiem.lower()}.m."
    return _clock(hour, minute)


def _hour_meridiem(m: re.Match) -> str:
    return f"{cardinal(int(m.group(1)))} {m.group(2).lower()}.m."


def _ordinal(m: re.Match) -> str:
    return ordinal(int(m.group(1).replace(",", "")))


def _decade(m: re.Match) -> str:
    century, tens = m.group(1), m.group(2)
    if tens == "00":
        # "1900s" -> "nineteen hundreds"; "2000s" -> "two thousands"
        if century is None or century == "'":
            return m.group(0)
        return "two thousands" if century == "20" else f"{cardinal(int(century))} hundreds"
    plural = cardinal(int(tens))[:-1] + "ies"  # "sixty" -> "sixties"
    if century and century != "'":
        return f"{cardinal(int(century))} {plural}"
    return plural


_DENOMINATORS = {2: ("half", "halves"), 4: ("quarter", "quarters")}


def _fraction_words(num: int, den: int) -> str:
    if den in _DENOMINATORS:
        one, many = _DENOMINATORS[den]
    else:
        one = ordinal(den)
        many = one + "s"
    return f"{cardinal(num)} {one if num == 1 else many}"


# Only proper fractions with everyday denominators: "24/7" or "9/11" are not fractions.
_FRACTION_DENOMINATORS = {2, 3, 4, 5, 6, 8, 10, 12, 16}


def _fraction(m: re.Match) -> str:
    num, den = int(m.group(1)), int(m.group(2))
    if den not in _FRACTION_DENOMINATORS or not 0 < num < den:
        return m.group(0)
    return _fraction_words(num, den)


def _mixed_fraction(m: re.Match) -> str:
    whole, symbol = m.group(1), m.group(2)
    num, den = _UNICODE_FRACTIONS[symbol]
    part = _fraction_words(num, den)
    if not whole:
        return part
    if num == 1:
        word = part.split(" ", 1)[1]  # "one half" -> "half"
        part = ("an " if word[0] in "aeiou" else "a ") + word
    return f"{cardinal(int(whole))} and {part}"


_MONTH_DAY = re.compile(
    r"\b(January|February|March|April|May|June|July|August|September|October|November|December"
    r"|Jan\.|Feb\.|Mar\.|Apr\.|Jun\.|Jul\.|Aug\.|Sep\.|Sept\.|Oct\.|Nov\.|Dec\.)"
    r"\s+([1-9]|[12]\d|3[01])(?![\w:/]|[.,]\d)")


def _month_day(m: re.Match) -> str:
    return f"{m.group(1)} {ordinal(int(m.group(2)))}"


_MONTH_BEFORE = re.compile(
    r"(?:January|February|March|April|May|June|July|August|September|October|November|December)"
    r"\.?(?:\s+[\w]+)?,?\s+$")


def _year_cued(text: str, start: int, end: int) -> bool:
    before = text[max(0, start - 40):start]
    if _MONTH_BEFORE.search(before):  # "May 5, 2020", "May 2020"
        return True
    word = re.search(r"([A-Za-z.]+)\W*$", before)
    if word and word.group(1).lower() in _YEAR_CUES:
        return True
    return _ERA.match(text, end) is not None


def _number(m: re.Match) -> str:
    raw = m.group(1)
    if "," not in raw and "." not in raw:
        if len(raw) > 1 and raw.startswith("0"):
            return digits_words(raw)  # codes and zero-padded numbers
        value = int(raw)
        if len(raw) == 4:
            if 1100 <= value <= 1999 or (1000 <= value <= 2099 and _year_cued(m.string, m.start(), m.end())):
                return year(value)
        return cardinal(value)
    return decimal(raw)


# Numeric dates, day and month in either order ("12/03/2024", "3.12.2024", "12-03-2024")
# or year first ("2024-03-12"): each part read as its number, no separator left.
_NUMERIC_DATE = re.compile(r"(?<![\w./-])(\d{1,2})([/.-])(\d{1,2})\2(\d{4})(?![\w/-]|[.,]\d)")
_ISO_DATE = re.compile(r"(?<![\w./-])(\d{4})-(\d{2})-(\d{2})(?![\w/-]|[.,]\d)")


def _date_year(n: int) -> str:
    return year(n) if 1000 <= n <= 2099 else cardinal(n)


def _numeric_date(m: re.Match) -> str:
    first, second, full_year = int(m.group(1)), int(m.group(3)), int(m.group(4))
    if not (1 <= first <= 31 and 1 <= second <= 31 and min(first, second) <= 12):
        return m.group(0)
    return f"{cardinal(first)} {cardinal(second)} {_date_year(full_year)}"


def _iso_date(m: re.Match) -> str:
    full_year, month, day = int(m.group(1)), int(m.group(2)), int(m.group(3))
    if not (1 <= month <= 12 and 1 <= day <= 31):
        return m.group(0)
    return f"{_date_year(full_year)} {cardinal(month)} {cardinal(day)}"


def normalize(text: str) -> str:
    text = _ROMAN_AFTER.sub(_roman, text)
    for pattern, spoken in _ABBREVIATIONS:
        text = pattern.sub(spoken, text)
    text = _PHONE.sub(_phone, text)
    text = _NUMERIC_DATE.sub(_numeric_date, text)
    text = _ISO_DATE.sub(_iso_date, text)
    text = _MONEY.sub(_money, text)
    text = _PERCENT.sub(_percent, text)
    text = _DEGREES.sub(_degrees, text)
    text = _TIME.sub(_time, text)
    text = _HOUR_MERIDIEM.sub(_hour_meridiem, text)
    text = _UNIT.sub(_unit, text)
    text = _ORDINAL.sub(_ordinal, text)
    text = _MONTH_DAY.sub(_month_day, text)
    text = _DECADE.sub(_decade, text)
    text = _MIXED_FRACTION.sub(_mixed_fraction, text)
    text = _FRACTION.sub(_fraction, text)
    text = _EN_DASH_RANGE.sub(" to ", text)
    text = _HASH_NUMBER.sub("number ", text)
    for pattern, spoken in _SYMBOLS:
        text = pattern.sub(spoken, text)
    text = _NEGATIVE.sub("minus ", text)
    text = _NUMBER.sub(_number, text)
    return text


def main(argv: list[str]) -> int:
    data = sys.stdin.buffer.read().decode("utf-8", "replace")
    sys.stdout.buffer.write(normalize(data).encode("utf-8"))
    sys.stdout.flush()
    if "--engine-tag" in argv:
        sys.stderr.write(f"NORMALIZE_ENGINE={ENGINE_TAG}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
