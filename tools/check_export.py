#!/usr/bin/env python3
"""Checks a store-delivery export folder: layout, JSON files, the wide-distribution zip and
the audio copies. Prints one line per problem and exits 1 when there is any, else prints
"ok" and exits 0.

Usage: check_export.py EXPORT_DIR [--masters DIR]
  --masters DIR  the mastered MP3s the export was made from: every numbered MP3 copy in a
                 pack must be byte-identical to one of them (credits and samples included).
"""
import hashlib
import json
import os
import sys
import zipfile

PACKS = ["google-play", "kobo", "direct", "acx", "inaudio-findaway", "d2d", "apple"]
ROOT_ALWAYS = ["STORE_RULES.txt", "README_DISTRIBUTION.txt", "EVIDENCE.txt"]
EVIDENCE = ["PROVENANCE.json", "EVIDENCE.txt", "LEXICON.json", "CHECKS.json"]
MANIFEST_KEYS = ["acx_ai_policy", "author", "chapter_count", "generated_by", "pack", "title"]
PROVENANCE_REQUIRED = ["generated_by", "generated_at", "title", "author", "engine", "voices",
                       "qc_summary", "wer_summary"]


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(pairs)


def load_json(path, problems):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"), object_pairs_hook=no_duplicates)
    except (OSError, ValueError) as e:
        problems.append(f"{path}: not readable JSON ({e})")
        return None


def is_mp3(path):
    with open(path, "rb") as f:
        head = f.read(4)
    if head[:3] == b"ID3":
        return True
    return len(head) >= 2 and head[0] == 0xFF and (head[1] & 0xE0) == 0xE0


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def check_pack(root, name, has_provenance, master_digests, problems):
    folder = os.path.join(root, name)
    manifest = load_json(os.path.join(folder, "MANIFEST.json"), problems)
    if isinstance(manifest, dict):
        if list(manifest.keys()) != MANIFEST_KEYS:
            problems.append(f"{name}/MANIFEST.json: keys {list(manifest.keys())}")
        elif manifest["pack"] != name or manifest["acx_ai_policy"] != (name == "acx"):
            problems.append(f"{name}/MANIFEST.json: wrong pack or acx_ai_policy")
        elif not isinstance(manifest["chapter_count"], int) or manifest["chapter_count"] < 0:
            problems.append(f"{name}/MANIFEST.json: chapter_count is not a count")
    mp3s = sorted(f for f in os.listdir(folder) if f.endswith(".mp3"))
    for f in mp3s:
        path = os.path.join(folder, f)
        if not f[:2].isdigit():
            problems.append(f"{name}/{f}: not numbered")
        if not is_mp3(path):
            problems.append(f"{name}/{f}: not an MP3")
        if master_digests is not None and digest(path) not in master_digests:
            problems.append(f"{name}/{f}: differs from every master")
    if isinstance(manifest, dict) and isinstance(manifest.get("chapter_count"), int):
        chapters = [f for f in mp3s if not f.endswith(("_Opening_Credits.mp3", "_Closing_Credits.mp3",
                                                       "_Retail_Sample.mp3"))]
        if len(chapters) != manifest["chapter_count"]:
            problems.append(f"{name}: {len(chapters)} chapter file(s), manifest says {manifest['chapter_count']}")
    if name == "acx" and not os.path.isfile(os.path.join(folder, "ACX_AI_POLICY.txt")):
        problems.append("acx: ACX_AI_POLICY.txt missing")
    if has_provenance:
        for f in EVIDENCE:
            if not os.path.isfile(os.path.join(folder, f)):
                problems.append(f"{name}/{f}: missing")
        if os.path.isfile(os.path.join(folder, "PROVENANCE.json")):
            with open(os.path.join(root, "PROVENANCE.json"), "rb") as a, \
                    open(os.path.join(folder, "PROVENANCE.json"), "rb") as b:
                if a.read() != b.read():
                    problems.append(f"{name}/PROVENANCE.json: differs from the root's")


def check_zip(root, packs, problems):
    path = os.path.join(root, "wide-distribution.zip")
    source = "google-play" if "google-play" in packs else next((p for p in packs if p != "acx"), None)
    if source is None:
        if os.path.exists(path):
            problems.append("wide-distribution.zip: present although no pack qualifies")
        return
    if not os.path.isfile(path):
        problems.append("wide-distribution.zip: missing")
        return
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
            if bad:
                problems.append(f"wide-distribution.zip: entry {bad} fails its CRC")
            names = z.namelist()
            folder = os.path.join(root, source)
            expected = sorted(f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f)))
            if names != expected:
                problems.append(f"wide-distribution.zip: entries {names}, pack {source} holds {expected}")
            for info in z.infolist():
                if "/" in info.filename or info.compress_type != zipfile.ZIP_DEFLATED:
                    problems.append(f"wide-distribution.zip: entry {info.filename} not a flat DEFLATE entry")
                elif info.filename in expected:
                    with open(os.path.join(folder, info.filename), "rb") as f:
                        if z.read(info) != f.read():
                            problems.append(f"wide-distribution.zip: {info.filename} differs from the pack")
    except (OSError, zipfile.BadZipFile) as e:
        problems.append(f"wide-distribution.zip: unreadable ({e})")


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    master_digests = None
    if "--masters" in argv:
        masters = argv[argv.index("--masters") + 1]
        master_digests = {digest(os.path.join(masters, f)) for f in os.listdir(masters) if f.endswith(".mp3")}
    problems = []
    if not os.path.isdir(root):
        print(f"{root}: not a folder")
        return 1
    for f in ROOT_ALWAYS:
        if not os.path.isfile(os.path.join(root, f)):
            problems.append(f"{f}: missing")
    folders = sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)))
    for d in folders:
        if d not in PACKS:
            problems.append(f"{d}: not a pack folder")
    packs = [p for p in PACKS if p in folders]
    if len(packs) < len(PACKS) and not os.path.isfile(os.path.join(root, "NOT_INCLUDED.txt")):
        problems.append("NOT_INCLUDED.txt: missing although some packs were not made")
    has_provenance = os.path.isfile(os.path.join(root, "PROVENANCE.json"))
    if has_provenance:
        prov = load_json(os.path.join(root, "PROVENANCE.json"), problems)
        if isinstance(prov, dict):
            missing = [k for k in PROVENANCE_REQUIRED if k not in prov]
            if missing:
                problems.append(f"PROVENANCE.json: missing {missing}")
        for f in ("LEXICON.json", "CHECKS.json"):
            load_json(os.path.join(root, f), problems)
    for name in packs:
        check_pack(root, name, has_provenance, master_digests, problems)
    if has_provenance:
        check_zip(root, packs, problems)
    for p in problems:
        print(p)
    if problems:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
