"""The recogniser told what to expect: a trigram model made from the text the audio should
say, its unigrams mixed with the general English model's commonest words so that words said
instead can still win. Correct narration is then heard as written, while a sentence left out,
a passage read twice or other words said in place of a passage are heard as they were said.
Words the dictionary lacks are pronounced as flite says them."""

from __future__ import annotations

import array
import math
import re
import struct
import subprocess
import sys
from typing import Callable

from .shared import run_tool

# The general model's commonest words mixed in, and their share of the unigram probability;
# the discount of the text's own bigrams and trigrams; how many words the dictionary lacks
# are given pronunciations.
EXPECT_GENERAL_WORDS = 10000
EXPECT_GENERAL_WEIGHT = 0.5
EXPECT_DISCOUNT = 0.5
EXPECT_MAX_PRONOUNCED = 400

_EXPECT_SENTENCE_END = re.compile(r"[.!?;:\n\u2026]+")
_EXPECT_WORD = re.compile(r"[^\W_]+(?:'[^\W_]+)*")
_FLITE_PHONES = {"ax": "AH", "axr": "ER"}
_SPHINX_PHONES = frozenset(
    "AA AE AH AO AW AY B CH D DH EH ER EY F G HH IH IY JH K L M N NG OW OY P R S SH T TH UH UW V W Y Z ZH".split())


def expected_tokens(text: str) -> list[list[str]]:
    """The text's words, lower case with one kind of apostrophe, sentence by sentence."""
    text = text.replace("\u2019", "'").replace("\u2018", "'").lower()
    sentences = []
    for sentence in _EXPECT_SENTENCE_END.split(text):
        words = _EXPECT_WORD.findall(sentence)
        if words:
            sentences.append(words)
    return sentences


def expected_segments(sentences: list[list[str]], known: Callable[[str], bool]) -> list[list[str]]:
    """Runs of words the decoder knows; a word it does not know ends a run, so no n-gram
    joins the words on either side of it."""
    segments = []
    for sentence in sentences:
        run: list[str] = []
        for word in sentence:
            if known(word):
                run.append(word)
                continue
            if run:
                segments.append(run)
            run = []
        if run:
            segments.append(run)
    return segments


def expected_language_model(segments: list[list[str]], general: dict[str, float]) -> str:
    """An ARPA trigram model of the segments (absolute discounting with back-off), whose
    unigrams give EXPECT_GENERAL_WEIGHT of their probability to the general model's words
    (`general`: word -> log10 probability)."""
    order = 3
    counts: list[dict[tuple, int]] = [{} for _ in range(order)]
    for segment in segments:
        words = ["<s>", *segment, "</s>"]
        for n in range(1, order + 1):
            for i in range(len(words) - n + 1):
                gram = tuple(words[i:i + n])
                if gram != ("<s>",):
                    counts[n - 1][gram] = counts[n - 1].get(gram, 0) + 1
    total = sum(counts[0].values()) or 1
    mixed = {w: 10.0 ** p for w, p in general.items()}
    mass = sum(mixed.values())
    share = EXPECT_GENERAL_WEIGHT if mass > 0.0 else 0.0
    unigram = {}
    for word in set(mixed) | {g[0] for g in counts[0]}:
        own = counts[0].get((word,), 0) / total
        unigram[word] = (1.0 - share) * own + (share * mixed[word] / mass if word in mixed else 0.0)

    probs: list[dict[tuple, float]] = [{(w,): p for w, p in unigram.items()}]
    backoffs: list[dict[tuple, float]] = [{} for _ in range(order - 1)]

    def prob(gram: tuple) -> float:
        if len(gram) == 1:
            return unigram.get(gram[0], 0.0)
        p = probs[len(gram) - 1].get(gram)
        if p is not None:
            return p
        return backoffs[len(gram) - 2].get(gram[:-1], 1.0) * prob(gram[1:])

    for n in range(2, order + 1):
        history_total: dict[tuple, int] = {}
        for gram, c in counts[n - 1].items():
            history_total[gram[:-1]] = history_total.get(gram[:-1], 0) + c
        level = {gram: (c - EXPECT_DISCOUNT) / history_total[gram[:-1]] for gram, c in counts[n - 1].items()}
        probs.append(level)
        seen: dict[tuple, list[tuple]] = {}
        for gram in level:
            seen.setdefault(gram[:-1], []).append(gram)
        for history, grams in seen.items():
            left = 1.0 - sum(level[g] for g in grams)
            lower = 1.0 - sum(prob(g[1:]) for g in grams)
            backoffs[n - 2][history] = left / lower if lower > 1e-9 else 1.0

    def log10(x: float) -> str:
        return f"{math.log10(x):.6f}" if x > 0.0 else "-99.000000"

    grams = [sorted([("<s>",), *probs[0]])] + [sorted(probs[n]) for n in range(1, order)]
    lines = ["\\data\\"] + [f"ngram {n + 1}={len(grams[n])}" for n in range(order)]
    for n in range(order):
        lines += ["", f"\\{n + 1}-grams:"]
        for gram in grams[n]:
            p = "-99.000000" if gram == ("<s>",) else log10(probs[n][gram])
            bo = backoffs[n].get(gram) if n < order - 1 else None
            lines.append(f"{p} {' '.join(gram)}" + (f" {log10(bo)}" if bo is not None else ""))
    lines += ["", "\\end\\", ""]
    return "\n".join(lines)


def read_trie_unigrams(path: str) -> dict[str, float]:
    """Word -> log10 probability of the unigrams of a sphinx binary trie language model."""
    with open(path, "rb") as f:
        data = f.read()
    magic = b"Trie Language Model"
    if not data.startswith(magic):
        raise ValueError("not a binary trie language model")
    order = data[len(magic)]
    counts = struct.unpack_from(f"<{order}I", data, len(magic) + 1)
    at = len(magic) + 1 + 4 * order
    if order > 1:  # a word, then the quantisation tables: 2^16 floats per table
        at += 4 + ((order - 2) * 2 + 1) * 65536 * 4
    n = counts[0]
    unigrams = array.array("f")
    unigrams.frombytes(data[at:at + 12 * (n + 1)])  # (probability, back-off, next) per word
    if sys.byteorder == "big":
        unigrams.byteswap()
    at += 12 * (n + 1)

    def packed(entries: int, vocabulary: int, rest_bits: int) -> int:
        return ((1 + entries) * (max(1, vocabulary.bit_length()) + rest_bits) + 7) // 8 + 8

    for i in range(1, order - 1):
        at += packed(counts[i], n, 32 + max(1, counts[i + 1].bit_length()))
    if order > 1:
        at += packed(counts[order - 1], n, 16)
    (size,) = struct.unpack_from("<i", data, at)
    words = data[at + 4:at + 4 + size].split(b"\0")[:n]
    if at + 4 + size != len(data) or len(words) != n:
        raise ValueError("unexpected layout of the binary trie language model")
    to_log10 = math.log10(1.0001)  # the decoder's log base
    return {w.decode("utf-8", "replace"): unigrams[3 * i] * to_log10 for i, w in enumerate(words)}


def commonest_words(unigrams: dict[str, float], limit: int) -> dict[str, float]:
    """The `limit` likeliest plain words of a model's unigrams (no sentence marks or fillers)."""
    plain = [(p, w) for w, p in unigrams.items() if _EXPECT_WORD.fullmatch(w) and p > -90.0]
    plain.sort(key=lambda pw: (-pw[0], pw[1]))
    return {w: p for p, w in plain[:limit]}


def flite_pronunciations(output: str, words: list[str]) -> dict[str, str] | None:
    """The decoder's phones of each word from `flite -ps` of the words said one by one
    (pauses between them); None when the pauses do not part them one to one."""
    groups: list[list[str]] = [[]]
    for phone in output.split():
        if phone == "pau":
            groups.append([])
        else:
            groups[-1].append(phone)
    groups = [g for g in groups if g]
    if len(groups) != len(words):
        return None
    found = {}
    for word, group in zip(words, groups):
        phones = [_FLITE_PHONES.get(p, p.upper().rstrip("012")) for p in group]
        if all(p in _SPHINX_PHONES for p in phones):
            found[word] = " ".join(phones)
    return found


def pronounce_with_flite(words: list[str], flite: str | None) -> dict[str, str]:
    """Pronunciations of words the dictionary lacks from flite's letter-to-sound rules, as
    the stock voice says them; a run that cannot be parted is split in halves."""
    if not flite or not words:
        return {}
    try:
        result = run_tool([flite, "-ps", "-o", "none", "-t", ", ".join(words)], 60)
    except (OSError, subprocess.TimeoutExpired):
        return {}
    found = flite_pronunciations(result.stdout.decode("utf-8", "replace"), words) \
        if result.returncode == 0 else None
    if found is not None or len(words) == 1:
        return found or {}
    half = len(words) // 2
    return {**pronounce_with_flite(words[:half], flite), **pronounce_with_flite(words[half:], flite)}
