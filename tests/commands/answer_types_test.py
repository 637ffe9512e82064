"""Every page-facing answer against the type its declaration names.

A small book is taken through the studio with `quillmere invoke` (import, split, chapters,
settings, voices, a mastered recording, the audio lab, names, royalties, a podcast, the
packs), and each answer is checked against the `answer` type of the command in
src/app/commands.json, read from ui/src/types.ts by tools/wire_types.py: a declared field
missing, a value of another type, or a field the type does not name fails.

Nothing here reaches the network or starts the voice engine: the engine's port and the
update feed refuse, and no hosted model is configured. Run with the program's path in
QLM_PROGRAM (CTest passes it).
"""

import json
import math
import os
import re
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import wire_types  # noqa: E402

PROGRAM = os.environ.get("QLM_PROGRAM", os.path.join(ROOT, "build", "bin", "quillmere"))

# Commands this test does not reach, and why. Each must stay declared; a command that is
# neither reached nor listed here fails the test, so a new command is not left out unseen.
NOT_COVERED = {
    "wake_voice_engine": "starts the voice engine",
    "install_neural_engine": "installs Python packages from the network",
    "download_model": "downloads a model",
    "download_model_placeholder": "downloads a model",
    "generate_chapter": "narrates with the voice engine",
    "regenerate_failing_spans": "narrates with the voice engine",
    "use_previous_version": "needs a chapter narrated twice",
    "preview_voice": "speaks with the voice engine",
    "preview_name_sample": "speaks with the voice engine",
    "speak_paragraph": "speaks with the voice engine",
    "clone_from_take": "clones with the voice engine",
    "record_voice_sample": "records from the microphone",
    "generate_episode_audio": "narrates with the voice engine",
    "import_web_article": "fetches a page from the network",
    "open_export_folder": "opens the desktop's file manager",
    "draft_episode_ai": "needs a language model",
    "accept_evolution_hypothesis": "needs a hypothesis from narration history",
    # Answers only when the speech recogniser is installed; checked when it answers.
    "verify_chapter": "checks with the speech recogniser",
}


def refusing_port():
    """A loopback port nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_tone(path, seconds=4.0, rate=44100):
    """A mono 16-bit recording: a soft tone with a pause, as a narration would have."""
    frames = bytearray()
    for i in range(int(seconds * rate)):
        t = i / rate
        level = 0.0 if 1.5 < t < 2.0 else 0.2
        frames += struct.pack("<h", int(32767 * level * math.sin(2 * math.pi * 220 * t)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


class Studio:
    """`quillmere invoke` in a home of its own; every answer checked as it arrives."""

    def __init__(self, home):
        self.home = home
        self.data = os.path.join(home, "data", "com.tarnholt.quillmere")
        with open(os.path.join(ROOT, "src", "app", "commands.json"), encoding="utf-8") as f:
            self.declared = {c["name"]: c for c in json.load(f)}
        with open(os.path.join(ROOT, "ui", "src", "types.ts"), encoding="utf-8") as f:
            self.types = wire_types.read_types(f.read())
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "QLM_CREDENTIAL_STORE": "memory",
            "QLM_UPDATE_FEED_URL": f"http://127.0.0.1:{refusing_port()}/feed.json",
            "QLM_IGNORE_HOST_PYTHON": "1",
            "LANG": "C.UTF-8",
        }
        self.covered = set()
        self.problems = []

    def run(self, name, args=None):
        done = subprocess.run(
            [PROGRAM, "invoke", name, json.dumps(args or {})],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=300,
        )
        if done.returncode != 0:
            return False, done.stderr.strip()
        return True, json.loads(done.stdout)

    def validate(self, name, value):
        answer_type = wire_types.parse_type(self.declared[name]["answer"])
        self.covered.add(name)
        for line in wire_types.check(value, answer_type, self.types, where=name):
            self.problems.append(line)

    def ok(self, name, args=None):
        """A command the scenario needs: its refusal is a problem too."""
        done, value = self.run(name, args)
        if not done:
            self.problems.append(f"{name}: refused: {value}")
            return None
        self.validate(name, value)
        return value

    def maybe(self, name, args=None):
        """A command whose answer depends on this machine (a recogniser, a device): checked when it answers."""
        done, value = self.run(name, args)
        if done:
            self.validate(name, value)
            return value
        if self.declared[name]["answer"] == "never":
            self.covered.add(name)
        return None

    def sql(self, statement, params=()):
        with sqlite3.connect(os.path.join(self.data, "studio.db")) as db:
            db.execute(statement, params)


BOOK = """# Chapter One

The harbour was quiet before dawn. Marisol Quenby walked to the pier and waited.

"Is anyone there?" Marisol asked. Nobody answered her.

# Chapter Two

A single boat came home with its lamp still burning. Tobiah Varnell waved from the deck.

The town woke slowly, and Marisol went home.
"""


class AnswersMatchTheirTypes(unittest.TestCase):
    def test_every_answer_of_a_small_books_journey(self):
        with tempfile.TemporaryDirectory() as home:
            s = Studio(home)
            settings = s.ok("get_settings")
            settings["sidecar_port"] = refusing_port()
            settings["output_dir"] = os.path.join(home, "exports")
            s.ok("update_settings", {"settings": settings})
            for name in ("model_status", "machine_check", "llm_status", "enrolment_script", "check_for_updates",
                         "list_projects", "list_voices", "get_studio_library", "get_evolution_report"):
                s.ok(name)
            s.maybe("list_audio_inputs")

            # The book: import, split, the chapters and their edits.
            manuscript = os.path.join(home, "book.md")
            with open(manuscript, "w", encoding="utf-8") as f:
                f.write(BOOK)
            book = s.ok("create_project", {"title": "Harbour", "author": "A. Writer"})["id"]
            s.ok("import_manuscript", {"projectId": book, "path": manuscript})
            split = s.ok("split_chapters", {"projectId": book})
            chapters = s.ok("list_chapters", {"projectId": book})
            s.ok("get_project", {"projectId": book})
            self.assertGreaterEqual(len(chapters), 2, split)
            first = dict(chapters[0], title="The First Chapter")
            s.ok("update_chapter", {"chapter": first})
            parts = s.ok("split_chapter_at", {"chapterId": first["id"], "charOffset": 35})
            s.ok("merge_chapters", {"projectId": book, "chapterIds": [parts[0]["id"], parts[1]["id"]]})
            chapters = s.ok("list_chapters", {"projectId": book})
            s.ok("list_spans", {"chapterId": chapters[0]["id"]})
            s.ok("listen_sections", {"projectId": book})
            s.maybe("regenerate_span", {"spanId": "none"})

            # Voices and the cast.
            sample = os.path.join(home, "sample.wav")
            write_tone(sample, seconds=12.0)
            s.ok("check_voice_sample", {"path": sample})
            voice = s.ok("create_voice", {"name": "My voice", "samplePath": sample, "consent": True})
            voice_id = voice["id"] if voice else "none"
            s.ok("set_cast_assignment",
                 {"projectId": book, "speaker": "Marisol", "voiceId": voice_id, "saveToStudio": True})
            s.ok("list_cast", {"projectId": book})

            # Names and the studio's library.
            s.ok("scan_chapter_names", {"projectId": book})
            s.ok("upsert_pronunciation",
                 {"projectId": book, "word": "Quenby", "ipaOrRespell": "KWEN-bee", "saveToStudio": False})
            s.ok("accept_name_decision",
                 {"projectId": book, "word": "Varnell", "ipaOrRespell": "var-NELL", "saveToStudio": True})
            s.ok("list_pronunciations", {"projectId": book})
            lexicon = s.ok("upsert_studio_lexicon", {"word": "Tobiah", "ipaOrRespell": "toe-BYE-uh"})
            cast = s.ok("upsert_studio_cast", {"speaker": "Tobiah", "voiceId": voice_id})
            s.ok("get_studio_library")
            s.ok("import_studio_into_project", {"projectId": book})

            # A recording for each chapter (as a narration leaves it), mastered and checked.
            for c in chapters:
                raw = os.path.join(s.data, "projects", book, "audio", f"chapter_{c['chapter_number']:02d}.wav")
                os.makedirs(os.path.dirname(raw), exist_ok=True)
                write_tone(raw)
                s.sql("UPDATE chapters SET state='generated', audio_raw_path=?1, duration_seconds=4.0 WHERE id=?2",
                      (raw, c["id"]))
            mastered = s.ok("master_chapter", {"chapterId": chapters[0]["id"]})
            s.ok("master_project", {"projectId": book})
            s.ok("run_audio_lab", {"projectId": book})
            if mastered and mastered.get("audio_master_path"):
                s.ok("fix_audio_issues", {"path": mastered["audio_master_path"], "action": "renormalize"})
            s.maybe("verify_chapter", {"chapterId": chapters[0]["id"]})
            s.ok("get_faithfulness_report", {"projectId": book})
            s.ok("verify_flagged_words", {"projectId": book})

            # Royalties.
            party = {"id": "", "project_id": book, "name": "Narrator", "voice_id": None, "contract_type": "RS",
                     "split_percent": 50.0, "pfh_rate": None}
            saved = s.ok("upsert_royalty_party", {"party": party})
            s.ok("list_royalty_parties", {"projectId": book})
            s.ok("compute_royalties", {"projectId": book})
            s.ok("export_royalty_statement", {"projectId": book})
            if saved:
                s.ok("delete_royalty_party", {"projectId": book, "partyId": saved["id"]})

            # Delivery.
            s.ok("get_compliance_checklist", {"projectId": book})
            s.ok("last_pack_export", {"projectId": book})
            s.maybe("create_retail_sample", {"projectId": book})
            s.ok("export_packs", {"projectId": book, "acknowledgeAcxPolicy": True, "acknowledgeQcFailures": True,
                                  "acknowledgePartialBook": True})
            s.ok("last_pack_export", {"projectId": book})
            s.ok("save_audio_copy", {"projectId": book, "destDir": os.path.join(home, "copies")})
            s.ok("export_diagnostics", {"projectId": book})

            # A podcast of the book and a conversation about it.
            episode = s.ok("create_episode", {"projectId": book, "title": "Episode one"})
            if episode:
                s.ok("update_episode", {"episode": dict(episode, title="The first episode")})
            s.ok("create_podcast_episode_from_chapter",
                 {"projectId": book, "chapterId": chapters[0]["id"], "generateAudio": False})
            s.ok("list_episodes", {"projectId": book})
            s.ok("export_podcast_feed", {"projectId": book, "mediaBaseUrl": "https://media.example.org/harbour"})
            talk = s.ok("create_project", {"title": "Talk", "author": "", "projectType": "conversation",
                                           "sourceBookId": book})["id"]
            s.ok("set_source_book", {"projectId": talk, "sourceBookId": book})
            s.ok("get_conversation_script", {"projectId": talk})
            script = s.ok("draft_conversation_ai", {"projectId": talk, "angle": "the harbour", "targetMinutes": 5})
            if script:
                s.ok("save_conversation_script", {"script": script})
            s.ok("get_conversation_script", {"projectId": talk})

            # Removals.
            if lexicon:
                s.ok("delete_studio_lexicon", {"id": lexicon["id"]})
            if cast:
                s.ok("delete_studio_cast", {"id": cast["id"]})
            s.ok("delete_voice", {"voiceId": voice_id})
            s.ok("delete_project", {"projectId": talk})

            missing = sorted(set(s.declared) - s.covered - set(NOT_COVERED))
            problems = s.problems + [f"{name}: neither answered here nor listed in NOT_COVERED" for name in missing]
            self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_not_covered_names_only_declared_commands(self):
        with open(os.path.join(ROOT, "src", "app", "commands.json"), encoding="utf-8") as f:
            names = {c["name"] for c in json.load(f)}
        self.assertEqual(sorted(set(NOT_COVERED) - names), [])


class ChapterStateUnion(unittest.TestCase):
    def test_the_pages_union_is_the_stored_texts(self):
        with open(os.path.join(ROOT, "src", "db", "chapter.cpp"), encoding="utf-8") as f:
            stored = re.findall(r'\{ChapterState::\w+,\s*"([a-z_]+)"\}', f.read())
        with open(os.path.join(ROOT, "ui", "src", "types.ts"), encoding="utf-8") as f:
            union = wire_types.read_types(f.read()).get("ChapterState")
        self.assertEqual(len(stored), 7, "the table of stored texts in src/db/chapter.cpp")
        self.assertIsNotNone(union, "ui/src/types.ts declares ChapterState")
        self.assertEqual(sorted(m["value"] for m in union["of"]), sorted(stored))


if __name__ == "__main__":
    unittest.main()
