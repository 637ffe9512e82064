import { useEffect, useRef, useState } from "react";
import { api, localFileUrl, openDialog } from "../api";
import { Button, Field, Hint, Panel, Pill, Select, TextArea } from "../components/ui";
import {
  addAudition,
  auditionCaption,
  auditionPassage,
  countdownAt,
  readAuditions,
  storeAuditions,
  wholeSeconds,
  type Audition,
} from "../logic/voices";
import { appStore, useAppStore } from "../store";
import type { AudioInputDevice, ClonePreview, Voice, VoiceSampleCheck } from "../types";
import "./voices.css";

const AUDIO_EXTENSIONS = ["wav", "mp3", "m4a", "flac", "aiff"];

function setBanner(message: string | null) {
  appStore.getState().setError(message);
}

function withStamp(path: string): string {
  return `${localFileUrl(path)}?t=${Date.now()}`;
}

function yours(v: Voice): string {
  return v.is_stock ? v.name : `${v.name} (yours)`;
}

/** The verdict on a take: its numbers, issues and advice, and a player that waits to be played. */
export function TakeCard({ take, audio }: { take: VoiceSampleCheck; audio: string | null }) {
  return (
    <div className={`qlm-take-card ${take.usable ? "is-good" : "is-poor"}`} data-testid="take-card">
      <div className="qlm-take-top">
        <div>
          <strong>{take.verdict}</strong>
          <div className="qlm-hint">
            {wholeSeconds(take.duration_seconds)}s recorded · {wholeSeconds(take.speech_seconds)}s
            of speech
          </div>
        </div>
        {take.usable ? <Pill kind="pass">Good</Pill> : <Pill kind="warn">Needs another take</Pill>}
      </div>
      {take.issues.length > 0 && (
        <ul className="qlm-take-issues">
          {take.issues.map((i) => (
            <li key={i}>{i}</li>
          ))}
        </ul>
      )}
      {take.advice.length > 0 && (
        <div className="qlm-callout is-warn">
          {take.advice.map((a) => (
            <p key={a}>{a}</p>
          ))}
        </div>
      )}
      {audio && <audio controls src={audio} aria-label="Your take" />}
    </div>
  );
}

function EngineWarning() {
  const models = useAppStore((s) => s.models);
  if (models?.supports_cloning === true) return null;
  if (models?.neural_engine_installed)
    return (
      <div className="qlm-callout is-warn">
        The voice engine is installed and {models.engine_starting ? "starting up" : "restarting"} —
        this can take a minute after launch. You can record now; building the voice waits until it
        is ready.
      </div>
    );
  return (
    <div className="qlm-callout is-warn">
      You can record and save a voice now, but narrating in it needs the voice engine. Install it
      from <strong>Settings</strong> — it takes a few minutes, once.
    </div>
  );
}

function VoiceRecorder() {
  const voices = useAppStore((s) => s.voices);
  const models = useAppStore((s) => s.models);
  const project = useAppStore((s) => s.project);
  const busy = useAppStore((s) => s.busy);
  const canClone = models?.supports_cloning === true;

  const [script, setScript] = useState<string | null>(null);
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [device, setDevice] = useState("");
  const [length, setLength] = useState(20);
  const [recording, setRecording] = useState(false);
  const [gettingReady, setGettingReady] = useState(false);
  const [secondsLeft, setSecondsLeft] = useState(0);
  const [take, setTake] = useState<VoiceSampleCheck | null>(null);
  const [clone, setClone] = useState<ClonePreview | null>(null);
  const [cloning, setCloning] = useState(false);
  const [cloneError, setCloneError] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [consent, setConsent] = useState(false);
  const [saving, setSaving] = useState(false);
  const [previewing, setPreviewing] = useState<string | null>(null);
  const [audio, setAudio] = useState<string | null>(null);
  const timer = useRef<number | null>(null);

  useEffect(() => {
    api.enrolmentScript().then(
      (e) => {
        setScript(e.script);
        setLength(e.target_seconds);
      },
      () => undefined,
    );
    api.listAudioInputs().then(
      (list) => {
        setDevices(list);
        if (list.length > 0) setDevice(String(list[0].index));
      },
      () => undefined,
    );
    return () => {
      if (timer.current !== null) window.clearInterval(timer.current);
    };
  }, []);

  const chosen = devices.find((d) => String(d.index) === device);

  const stopCountdown = () => {
    if (timer.current !== null) window.clearInterval(timer.current);
    timer.current = null;
  };

  const record = async () => {
    setBanner(null);
    setTake(null);
    setClone(null);
    setCloneError(null);
    setAudio(null);
    setRecording(true);
    const started = Date.now();
    setGettingReady(true);
    setSecondsLeft(length);
    timer.current = window.setInterval(() => {
      const state = countdownAt(length, Date.now() - started);
      setGettingReady(state.gettingReady);
      setSecondsLeft(state.secondsLeft);
    }, 250);
    try {
      const answer = await api.recordVoiceSample(Number(device), length);
      setTake(answer);
      setAudio(localFileUrl(answer.path));
    } catch (e) {
      setBanner(String(e));
    } finally {
      stopCountdown();
      setSecondsLeft(0);
      setGettingReady(false);
      setRecording(false);
    }
  };

  const chooseFile = async () => {
    setBanner(null);
    try {
      const picked = await openDialog({
        multiple: false,
        filters: [{ name: "Audio", extensions: AUDIO_EXTENSIONS }],
      });
      if (typeof picked !== "string") return;
      setTake(null);
      setClone(null);
      setCloneError(null);
      setAudio(null);
      const answer = await api.checkVoiceSample(picked);
      setTake(answer);
      setAudio(localFileUrl(answer.path));
    } catch (e) {
      setBanner(String(e));
    }
  };

  const build = async () => {
    if (!take) return;
    setCloning(true);
    setCloneError(null);
    setBanner(null);
    try {
      const answer = await api.cloneFromTake(take.path, null);
      setClone(answer);
      setAudio(withStamp(answer.path));
    } catch (e) {
      setCloneError(String(e));
      setBanner(String(e));
    } finally {
      setCloning(false);
    }
  };

  const save = async () => {
    if (!take) return;
    setSaving(true);
    setBanner(null);
    try {
      const voice = await api.createVoice(name.trim() || "My voice", take.path, consent);
      await appStore.getState().refreshProjects();
      if (project) {
        try {
          await api.setCastAssignment(project.id, "Narrator", voice.id, false);
          appStore.getState().setNarratorVoiceId(voice.id);
          await appStore.getState().reloadCast();
        } catch (e) {
          setBanner(`Voice saved, but it was not set as this book's narrator: ${String(e)}`);
        }
      }
      setTake(null);
      setClone(null);
      setCloneError(null);
      setName("");
      setConsent(false);
      setAudio(null);
    } catch (e) {
      setBanner(String(e));
    } finally {
      setSaving(false);
    }
  };

  const preview = async (voiceId: string) => {
    setBanner(null);
    setPreviewing(voiceId);
    try {
      setAudio(withStamp(await api.previewVoice(voiceId, null)));
    } catch (e) {
      setBanner(String(e));
    } finally {
      setPreviewing(null);
    }
  };

  const remove = async (voiceId: string) => {
    setBanner(null);
    try {
      await api.deleteVoice(voiceId);
      await appStore.getState().refreshProjects();
    } catch (e) {
      setBanner(String(e));
    }
  };

  const mine = voices.filter((v) => !v.is_stock);
  const filled = gettingReady ? 2 : Math.round(((length - secondsLeft) / length) * 100);

  return (
    <div className="qlm-stack">
      <Panel title="Add your voice">
        <EngineWarning />
        {devices.length === 0 ? (
          <Hint>
            No microphone was found. Connect one, or add a voice from an audio file you already
            have.
          </Hint>
        ) : (
          <div className="qlm-voice-controls">
            <label className="qlm-labeled">
              <span className="qlm-label">Microphone</span>
              <Select
                value={device}
                disabled={recording}
                onChange={(e) => setDevice(e.target.value)}
              >
                {devices.map((d) => (
                  <option key={d.index} value={String(d.index)}>
                    {d.name}
                    {d.likely_virtual ? " — not a microphone" : ""}
                  </option>
                ))}
              </Select>
            </label>
            <label className="qlm-labeled">
              <span className="qlm-label">Length</span>
              <Select
                value={String(length)}
                disabled={recording}
                onChange={(e) => setLength(Number(e.target.value))}
              >
                <option value="15">15 seconds</option>
                <option value="20">20 seconds (recommended)</option>
                <option value="30">30 seconds</option>
              </Select>
            </label>
          </div>
        )}
        {chosen?.likely_virtual && (
          <div className="qlm-callout is-warn">
            <strong>{chosen.name}</strong> is an audio routing device, not a microphone — it will
            record silence. Pick the one you speak into.
          </div>
        )}
        {script && (
          <div className="qlm-enrolment">
            <span className="qlm-label">Read this aloud</span>
            <p>{script}</p>
          </div>
        )}
        <div className="qlm-row-actions">
          <Button
            variant="primary"
            icon={recording ? "stop" : "mic"}
            disabled={devices.length === 0 || busy !== null || recording}
            onClick={() => void record()}
          >
            {recording
              ? gettingReady
                ? "Getting the microphone ready…"
                : `Recording… ${secondsLeft}s`
              : take
                ? "Record again"
                : "Start recording"}
          </Button>
          <Button
            variant="quiet"
            icon="upload"
            disabled={recording || busy !== null}
            onClick={() => void chooseFile()}
          >
            Use an audio file
          </Button>
        </div>
        {recording && (
          <>
            <div className="qlm-meter">
              <span style={{ width: `${filled}%` }} />
            </div>
            <Hint>
              {gettingReady
                ? "Wait for the countdown before you start reading."
                : "Read the passage above at a natural pace."}
            </Hint>
          </>
        )}
        {take && <TakeCard take={take} audio={audio} />}
        {take && !take.usable && (
          <Hint>
            Fix the points above and record again — a weak reference clip cannot be rescued later in
            the process.
          </Hint>
        )}
        {take && canClone && !clone && (
          <>
            <Button
              variant="primary"
              icon="spark"
              disabled={!take.usable || cloning || busy !== null}
              onClick={() => void build()}
            >
              {cloning ? "Building your voice…" : "Build my voice"}
            </Button>
            <Hint>
              {cloning
                ? "Reading a short passage in your voice. This takes about a minute — the engine loads the voice model first."
                : take.usable
                  ? "The app will read a longer unseen passage — calm, warm, tense, then soft — in your voice, so you can hear the result before saving it."
                  : `Can't build from this take: ${take.issues[0] ?? take.verdict}`}
            </Hint>
            {cloneError && <div className="qlm-callout is-warn">{cloneError}</div>}
          </>
        )}
        {clone && (
          <div className="qlm-take-card is-good">
            <div className="qlm-take-top">
              <div>
                <strong>Here is your voice.</strong>
                <div className="qlm-hint">
                  A sentence it never heard you say, {clone.duration_seconds.toFixed(1)}s
                </div>
              </div>
              <Pill kind="pass">cloned</Pill>
            </div>
            <p>
              <em>“{clone.spoken_text}”</em>
            </p>
            {audio && <audio controls autoPlay src={audio} aria-label="Your cloned voice" />}
          </div>
        )}
        {take && take.usable && (clone || !canClone) && (
          <div className="qlm-save-block">
            {!canClone && (
              <div className="qlm-callout is-warn">
                The voice engine is not installed, so this recording cannot be turned into a voice
                yet. Save it now and it will be waiting — install the engine from{" "}
                <strong>Settings</strong>, then use <strong>Hear it</strong> below to check the
                clone.
              </div>
            )}
            <Field
              aria-label="Voice name"
              placeholder="Name this voice (e.g. “My narration voice”)"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            <label className="qlm-check">
              <input
                type="checkbox"
                checked={consent}
                onChange={(e) => setConsent(e.target.checked)}
              />
              This is my voice, or I have the speaker's permission to use it.
            </label>
            {clone && cloneError && <div className="qlm-callout is-warn">{cloneError}</div>}
            <div className="qlm-row-actions">
              <Button
                variant="primary"
                icon="check"
                disabled={!consent || saving || cloning}
                onClick={() => void save()}
              >
                {saving ? "Saving…" : project ? "Save and use for this book" : "Save to my voices"}
              </Button>
              {clone && (
                <Button
                  variant="quiet"
                  icon="refresh"
                  disabled={cloning || saving}
                  onClick={() => void build()}
                >
                  Hear another line
                </Button>
              )}
            </div>
          </div>
        )}
      </Panel>
      <Panel title="My voices">
        {mine.length === 0 ? (
          <Hint>
            No voices of your own yet. Record one above to narrate the book in your own voice.
          </Hint>
        ) : (
          <ul className="qlm-voice-list">
            {mine.map((v) => (
              <li key={v.id} className="qlm-voice-row">
                <div>
                  <strong>{v.name}</strong>
                  <div className="qlm-hint">
                    {v.consent_confirmed_at ? "Permission recorded" : "No permission on file"}
                  </div>
                </div>
                <div className="qlm-row-actions">
                  <Button
                    variant="quiet"
                    icon="play"
                    disabled={previewing === v.id || busy !== null}
                    onClick={() => void preview(v.id)}
                  >
                    {previewing === v.id ? "Preparing…" : "Hear it"}
                  </Button>
                  <Button
                    variant="quiet"
                    className="is-danger"
                    icon="trash"
                    onClick={() => void remove(v.id)}
                  >
                    Remove
                  </Button>
                </div>
              </li>
            ))}
          </ul>
        )}
        {audio && !take && <audio controls autoPlay src={audio} aria-label="Voice preview" />}
      </Panel>
    </div>
  );
}

function VoiceAuditions({ projectId }: { projectId: string }) {
  const voices = useAppStore((s) => s.voices);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const busy = useAppStore((s) => s.busy);
  const [passage, setPassage] = useState("");
  const [picked, setPicked] = useState("");
  const [auditions, setAuditions] = useState<Audition[]>(() =>
    readAuditions(projectId, window.localStorage),
  );
  const [reading, setReading] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const voiceId = picked || narratorVoiceId || voices[0]?.id || "";

  // The panel is keyed by the project, so a new book starts with its own readings and an
  // empty passage that its first long paragraph fills.
  useEffect(() => {
    let live = true;
    api.listenSections(projectId).then(
      (sections) => {
        if (live) setPassage((p) => (p === "" ? auditionPassage(sections) : p));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  const stock = voices.filter((v) => v.is_stock);
  const trimmed = passage.trim();

  const readIn = async (ids: string[]) => {
    if (trimmed === "") return;
    setError(null);
    for (const id of ids) {
      const voice = voices.find((v) => v.id === id);
      if (!voice) continue;
      setReading(voice.name);
      try {
        const path = await api.speakParagraph(projectId, id, trimmed);
        setAuditions((list) => {
          const next = addAudition(list, {
            voiceId: id,
            voiceName: voice.name,
            text: trimmed,
            path,
            createdAt: Date.now(),
          });
          storeAuditions(projectId, next, window.localStorage);
          return next;
        });
      } catch (e) {
        setError(`${voice.name}: ${String(e)}`);
      }
    }
    setReading(null);
  };

  const removeAudition = (path: string) =>
    setAuditions((list) => {
      const next = list.filter((a) => a.path !== path);
      storeAuditions(projectId, next, window.localStorage);
      return next;
    });

  const blocked = busy !== null || reading !== null || trimmed === "";
  return (
    <Panel title="Try voices on your book">
      <Hint>
        Hear a passage from your book in different voices before you generate any chapters. Every
        reading is kept below — pick the one that suits the book and every chapter will be narrated
        in it.
      </Hint>
      <TextArea
        rows={5}
        aria-label="Passage to hear"
        placeholder="Import your manuscript, or paste a paragraph to hear."
        value={passage}
        onChange={(e) => setPassage(e.target.value)}
      />
      <div className="qlm-row-actions">
        <Select
          aria-label="Voice to read in"
          value={voiceId}
          onChange={(e) => setPicked(e.target.value)}
        >
          {voices.map((v) => (
            <option key={v.id} value={v.id}>
              {yours(v)}
            </option>
          ))}
        </Select>
        <Button
          variant="primary"
          icon="play"
          disabled={blocked || !voiceId}
          onClick={() => void readIn([voiceId])}
        >
          Read it
        </Button>
        {stock.length > 1 && (
          <Button
            variant="quiet"
            icon="wave"
            disabled={blocked}
            onClick={() => void readIn(stock.map((v) => v.id))}
          >
            Read in every included voice
          </Button>
        )}
      </div>
      {reading && (
        <Hint>Reading in {reading}… a voice of your own can take a minute the first time.</Hint>
      )}
      {error && <div className="qlm-callout is-warn">{error}</div>}
      <ul className="qlm-audition-list" aria-label="Readings">
        {auditions.map((a) => {
          const voice = voices.find((v) => v.id === a.voiceId);
          const narrating = a.voiceId === narratorVoiceId;
          return (
            <li key={a.path} className={`qlm-take-card${narrating ? " is-good" : ""}`}>
              <div className="qlm-take-top">
                <div>
                  <strong>{voice?.name ?? a.voiceName}</strong>
                  <div className="qlm-hint">{auditionCaption(a.text, passage)}</div>
                </div>
                <div className="qlm-row-actions">
                  {narrating ? (
                    <Pill kind="pass">Narrating this book</Pill>
                  ) : (
                    <Button
                      icon="check"
                      disabled={busy !== null || reading !== null || !voice}
                      onClick={() => void appStore.getState().castNarrator(a.voiceId)}
                    >
                      Use this voice
                    </Button>
                  )}
                  <Button variant="quiet" icon="trash" onClick={() => removeAudition(a.path)}>
                    Remove
                  </Button>
                </div>
              </div>
              <audio
                controls
                preload="none"
                src={localFileUrl(a.path)}
                aria-label={`Reading in ${a.voiceName}`}
              />
            </li>
          );
        })}
      </ul>
    </Panel>
  );
}

function WhoReads() {
  const voices = useAppStore((s) => s.voices);
  const cast = useAppStore((s) => s.cast);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const saveToStudio = useAppStore((s) => s.saveNarratorToStudio);
  const narrator = voices.find((v) => v.id === narratorVoiceId);
  return (
    <Panel title="Who reads this book">
      <Hint>Applies to every chapter that does not set its own voice.</Hint>
      <Select
        aria-label="Narrator voice"
        value={narratorVoiceId}
        onChange={(e) => {
          if (e.target.value) void appStore.getState().castNarrator(e.target.value);
        }}
      >
        <option value="">Choose a voice…</option>
        {voices.map((v) => (
          <option key={v.id} value={v.id}>
            {yours(v)}
          </option>
        ))}
      </Select>
      <label className="qlm-check">
        <input
          type="checkbox"
          checked={saveToStudio}
          onChange={(e) => appStore.getState().setSaveNarratorToStudio(e.target.checked)}
        />
        Also save as the default Narrator for every new book on this computer.
      </label>
      {narrator && (
        <p>
          Narrated by <strong>{narrator.name}</strong>.
        </p>
      )}
      {cast.length > 1 && (
        <ul className="qlm-cast-lines">
          {cast.map((row) => (
            <li key={row.id}>
              {row.speaker} → {voices.find((v) => v.id === row.voice_id)?.name ?? "unknown voice"}
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}

function IncludedVoices() {
  const voices = useAppStore((s) => s.voices);
  return (
    <Panel title="Included voices">
      <ul className="qlm-voice-list">
        {voices
          .filter((v) => v.is_stock)
          .map((v) => (
            <li key={v.id} className="qlm-voice-row">
              <strong>{v.name}</strong>
              <span className="qlm-hint">Ready to use</span>
            </li>
          ))}
      </ul>
    </Panel>
  );
}

/** Getting a voice of one's own, hearing voices on the book, and choosing its narrator. */
export function VoicesScreen() {
  const project = useAppStore((s) => s.project);
  return (
    <div className="qlm-grid-2 qlm-voices">
      <VoiceRecorder />
      <div className="qlm-stack">
        {project && <VoiceAuditions key={project.id} projectId={project.id} />}
        {project && <WhoReads />}
        <IncludedVoices />
      </div>
    </div>
  );
}
