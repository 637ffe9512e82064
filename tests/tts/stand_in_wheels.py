#!/usr/bin/env python3
"""Builds small pure-Python wheels named like the voice engine's real packages.

    stand_in_wheels.py OUTDIR

The installer's tests serve OUTDIR from a loopback package index, so a whole install
runs offline in seconds. Each module offers just what the installer's check scripts and
the voice-engine server's neural adapters import and call: chatterbox.tts.ChatterboxTTS
(from_pretrained, sr, generate), kokoro.KPipeline, qwen_tts.Qwen3TTSModel, perth's
watermarker, spacy.load, nltk.download and huggingface_hub.hf_hub_download, which fetches
from HF_ENDPOINT into HF_HOME like the real client.
"""

import base64
import hashlib
import sys
import zipfile
from pathlib import Path

TONE = '''
import math


def tone(seconds, rate, pitch):
    count = int(rate * seconds)
    return [0.2 * math.sin(2 * math.pi * pitch * i / rate) for i in range(count)]
'''

HUB = '''
import os
import urllib.request


def hf_hub_download(repo_id, filename, **kwargs):
    home = os.environ.get("HF_HOME") or os.path.join(os.path.expanduser("~"), ".cache", "huggingface")
    target = os.path.join(home, "hub", repo_id.replace("/", "--"), filename)
    if os.path.isfile(target):
        return target
    endpoint = (os.environ.get("HF_ENDPOINT") or "https://huggingface.co").rstrip("/")
    with urllib.request.urlopen(f"{endpoint}/{repo_id}/resolve/main/{filename}", timeout=30) as reply:
        body = reply.read()
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as fh:
        fh.write(body)
    return target
'''

CHATTERBOX_TTS = '''
from huggingface_hub import hf_hub_download

from chatterbox._tone import tone


class ChatterboxTTS:
    sr = 24000

    @classmethod
    def from_pretrained(cls, device):
        hf_hub_download(repo_id="ResembleAI/chatterbox", filename="t3_cfg.safetensors")
        return cls()

    def generate(self, text, audio_prompt_path=None, temperature=None):
        return [tone(max(0.5, 0.3 * len(text.split())), self.sr, 180.0)]
'''

KOKORO = '''
from kokoro._tone import tone


class KPipeline:
    def __init__(self, lang_code):
        self.lang_code = lang_code

    def __call__(self, text, voice):
        yield (text, "", tone(max(0.5, 0.3 * len(text.split())), 24000, 200.0))
'''

QWEN = '''
class Qwen3TTSModel:
    @classmethod
    def from_pretrained(cls, model_id, device_map=None):
        return cls()

    def generate_voice_clone(self, text, language, ref_audio, x_vector_only_mode=True):
        return [[0.0] * 24000], 24000
'''

NLTK = '''
import os


def download(info_or_id, download_dir=None, quiet=False):
    folder = os.path.join(download_dir or os.getcwd(), "corpora")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, info_or_id + ".zip"), "w") as fh:
        fh.write("stand-in")
    return True
'''

SPACY = '''
import importlib


def load(name):
    return importlib.import_module(name).load()
'''

TORCH = '''
__version__ = "2.6.0"


class _Cuda:
    @staticmethod
    def is_available():
        return False


class _Backends:
    mps = None


cuda = _Cuda()
backends = _Backends()


def manual_seed(seed):
    return None
'''

# (distribution, version, {module file: source}, requirements)
PACKAGES = [
    ("torch", "2.6.0", {"torch/__init__.py": TORCH}, []),
    ("torchaudio", "2.6.0", {"torchaudio/__init__.py": '__version__ = "2.6.0"\n'}, ["torch"]),
    ("resemble-perth", "1.0.1", {"perth/__init__.py": "class PerthImplicitWatermarker:\n    pass\n"}, []),
    ("huggingface-hub", "0.30.2", {"huggingface_hub/__init__.py": HUB}, []),
    ("chatterbox-tts", "0.1.7",
     {"chatterbox/__init__.py": "", "chatterbox/_tone.py": TONE, "chatterbox/tts.py": CHATTERBOX_TTS},
     ["torch", "torchaudio", "resemble-perth", "huggingface-hub"]),
    ("kokoro", "0.9.4", {"kokoro/__init__.py": KOKORO, "kokoro/_tone.py": TONE}, ["misaki", "torch"]),
    ("misaki", "0.9.4", {"misaki/__init__.py": "", "misaki/espeak.py": "raise ImportError('no espeak here')\n"}, []),
    ("loguru", "0.7.3", {"loguru/__init__.py": ""}, []),
    ("addict", "2.4.0", {"addict/__init__.py": ""}, []),
    ("attrs", "25.3.0", {"attrs/__init__.py": ""}, []),
    ("num2words", "0.5.14", {"num2words/__init__.py": ""}, []),
    ("spacy", "3.8.7", {"spacy/__init__.py": SPACY}, []),
    ("nltk", "3.9.1", {"nltk/__init__.py": NLTK}, []),
    ("g2p-en", "2.1.0", {"g2p_en/__init__.py": "class G2p:\n    pass\n"}, ["nltk"]),
    ("en-core-web-sm", "3.8.0", {"en_core_web_sm/__init__.py": "def load():\n    return object()\n"},
     ["spacy>=3.8.0,<3.9.0"]),
    ("qwen-tts", "0.1.1", {"qwen_tts/__init__.py": QWEN}, []),
    ("soundfile", "0.13.1", {"soundfile.py": ""}, []),
]


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(out: Path, dist: str, version: str, files: dict, requires: list) -> Path:
    stem = dist.replace("-", "_")
    info = f"{stem}-{version}.dist-info"
    contents = {path: source.lstrip("\n").encode() for path, source in files.items()}
    contents[f"{info}/METADATA"] = "".join(
        [f"Metadata-Version: 2.1\nName: {dist}\nVersion: {version}\n"]
        + [f"Requires-Dist: {r}\n" for r in requires]).encode()
    contents[f"{info}/WHEEL"] = (b"Wheel-Version: 1.0\nGenerator: quillmere-tests\n"
                                 b"Root-Is-Purelib: true\nTag: py3-none-any\n")
    record = [record_line(name, data) for name, data in contents.items()] + [f"{info}/RECORD,,"]
    contents[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel = out / f"{stem}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in contents.items():
            zf.writestr(name, data)
    return wheel


def main(argv: list) -> int:
    if len(argv) != 1:
        sys.stderr.write("usage: stand_in_wheels.py OUTDIR\n")
        return 2
    out = Path(argv[0])
    out.mkdir(parents=True, exist_ok=True)
    for dist, version, files, requires in PACKAGES:
        build_wheel(out, dist, version, files, requires)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
