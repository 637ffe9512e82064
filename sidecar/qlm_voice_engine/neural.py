"""The neural speech adapters: thin layers over the packages the installer puts in the
engine's environment (Chatterbox or Qwen3-TTS for cloning, Kokoro for stock voices). Each is
used only when its package imports; none is imported before it is needed, and a model that
will not load keeps its failure and stays off."""

from __future__ import annotations

import array
import importlib.util
import os
import sys
import threading
from pathlib import Path
from typing import Any

from .shared import split_for_speech, write_wav_pcm16

# Characters of text handed to a neural model at once.
NEURAL_PIECE_CHARS = 300


def float_list(samples: Any) -> list:
    """A neural engine's mono output (list, numpy array or tensor) as a flat list of floats."""
    if hasattr(samples, "detach"):
        samples = samples.detach().cpu().numpy()
    if hasattr(samples, "tolist"):
        samples = samples.tolist()
    while isinstance(samples, list) and len(samples) == 1 and isinstance(samples[0], list):
        samples = samples[0]  # (1, N) tensors
    return list(samples)


def floats_to_pcm16(samples: Any) -> array.array:
    out = array.array("h")
    for value in float_list(samples):
        v = float(value)
        if v != v:  # NaN
            v = 0.0
        out.append(int(max(-1.0, min(1.0, v)) * 32767))
    return out


class NeuralAdapter:
    name = ""
    package = ""
    speaks_stock = True  # has voices of its own for requests without a reference clip
    sample_rate = 24000

    def __init__(self) -> None:
        self._model: Any = None
        self._lock = threading.Lock()
        self.failure: str | None = None

    def present(self) -> bool:
        try:
            return importlib.util.find_spec(self.package) is not None
        except (ImportError, ValueError):
            return False

    def model(self) -> Any:
        with self._lock:
            if self._model is None:
                try:
                    self._model = self.load()
                except Exception as exc:  # noqa: BLE001 - a model that will not load stays off
                    self.failure = f"{type(exc).__name__}: {exc}"
                    raise
            return self._model

    def load(self) -> Any:
        raise NotImplementedError

    def speak(self, text: str, voice_key: str, reference: str | None,
              temperature: float | None, seed: int | None) -> tuple[Any, int]:
        raise NotImplementedError

    def synthesize(self, text: str, voice_key: str, reference: str | None, out: Path,
                   temperature: float | None, seed: int | None) -> float:
        samples = array.array("h")
        rate = self.sample_rate
        for piece in split_for_speech(text, NEURAL_PIECE_CHARS):
            audio, rate = self.speak(piece, voice_key, reference, temperature, seed)
            samples.extend(floats_to_pcm16(audio))
        if not samples:
            raise RuntimeError("nothing to narrate")
        return write_wav_pcm16(out, samples, rate)


def torch_device() -> str:
    torch = sys.modules.get("torch")
    if torch is None:
        return "cpu"
    try:
        if torch.cuda.is_available():
            return "cuda"
        mps = getattr(torch.backends, "mps", None)
        if mps is not None and mps.is_available():
            return "mps"
    except Exception:  # noqa: BLE001 - a broken accelerator probe means CPU
        pass
    return "cpu"


def _seed_torch(seed: int | None) -> None:
    if seed is None:
        return
    torch = sys.modules.get("torch")
    if torch is not None:
        torch.manual_seed(seed)


class ChatterboxAdapter(NeuralAdapter):
    name = "chatterbox"
    package = "chatterbox"

    def load(self) -> Any:
        from chatterbox.tts import ChatterboxTTS  # type: ignore
        model = ChatterboxTTS.from_pretrained(device=torch_device())
        self.sample_rate = int(getattr(model, "sr", 24000))
        return model

    def speak(self, text, voice_key, reference, temperature, seed):
        model = self.model()
        _seed_torch(seed)
        kwargs: dict = {}
        if reference:
            kwargs["audio_prompt_path"] = reference
        if temperature is not None:
            kwargs["temperature"] = temperature
        return model.generate(text, **kwargs), self.sample_rate


class QwenAdapter(NeuralAdapter):
    name = "qwen3-tts"
    package = "qwen_tts"
    speaks_stock = False
    model_id = "Qwen/Qwen3-TTS-12Hz-1.7B-Base"

    def load(self) -> Any:
        from qwen_tts import Qwen3TTSModel  # type: ignore
        return Qwen3TTSModel.from_pretrained(self.model_id, device_map=torch_device())

    def speak(self, text, voice_key, reference, temperature, seed):
        if not reference:
            raise RuntimeError("qwen3-tts speaks only cloned voices")
        _seed_torch(seed)
        wavs, rate = self.model().generate_voice_clone(
            text=text, language="English", ref_audio=reference, x_vector_only_mode=True)
        return wavs[0], int(rate)


# The installer fetches one Kokoro voice per stock voice.
KOKORO_VOICES = {
    "narrator neutral": ("a", "am_michael"),
    "narrator warm": ("a", "af_heart"),
    "character bright": ("b", "bf_emma"),
    "character deep": ("b", "bm_george"),
}


class KokoroAdapter(NeuralAdapter):
    name = "kokoro"
    package = "kokoro"
    marker = ".qlm-kokoro-ready"

    def __init__(self, venv_dirs: list[Path]) -> None:
        super().__init__()
        self.venv_dirs = venv_dirs
        self._pipelines: dict = {}

    def present(self) -> bool:
        # Its voices are fetched by the installer, which writes the marker once they load.
        return any((d / self.marker).is_file() for d in self.venv_dirs) and super().present()

    def load(self) -> Any:
        nltk_data = Path(sys.prefix) / "nltk_data"
        if nltk_data.is_dir():
            os.environ.setdefault("NLTK_DATA", str(nltk_data))
        from kokoro import KPipeline  # type: ignore
        return KPipeline

    def speak(self, text, voice_key, reference, temperature, seed):
        pipeline_class = self.model()
        lang, voice = KOKORO_VOICES[voice_key]
        if lang not in self._pipelines:
            self._pipelines[lang] = pipeline_class(lang_code=lang)
        samples: list = []
        for result in self._pipelines[lang](text, voice=voice):
            audio = result[-1] if isinstance(result, tuple) else getattr(result, "audio", None)
            if audio is not None:
                samples.extend(float_list(audio))
        return samples, 24000
