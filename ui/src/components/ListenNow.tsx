import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, localFileUrl } from "../api";
import { listenMinutes, listenableVoices, type ListenSection } from "../logic/voices";
import type { Voice } from "../types";
import { Button, Hint, Panel, Select } from "./ui";
import "../screens/voices.css";

const SPEEDS = [0.9, 1, 1.15, 1.3, 1.5];

interface Item {
  text: string;
  section: number;
  title: string;
}

/**
 * Reads the project aloud a paragraph at a time in a chosen voice, before any chapter is
 * narrated: one audio player, each paragraph asked of the back end once, two kept ready ahead.
 */
export function ListenNow({
  projectId,
  voices,
  defaultVoiceId,
  reloadKey,
}: {
  projectId: string;
  voices: Voice[];
  defaultVoiceId: string;
  reloadKey: string;
}) {
  const [sections, setSections] = useState<ListenSection[]>([]);
  const [voiceId, setVoiceId] = useState(defaultVoiceId);
  const [current, setCurrent] = useState<number | null>(null);
  const [playing, setPlaying] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [speed, setSpeed] = useState(1);
  const [error, setError] = useState<string | null>(null);
  const player = useRef<HTMLAudioElement | null>(null);
  const cache = useRef(new Map<number, Promise<string>>());
  const active = useRef<number | null>(null);
  const voiceRef = useRef(voiceId);
  const speedRef = useRef(speed);
  const listRef = useRef<HTMLUListElement | null>(null);

  const items = useMemo<Item[]>(
    () =>
      sections.flatMap((s, section) =>
        s.paragraphs.map((text) => ({ text, section, title: s.title })),
      ),
    [sections],
  );
  const itemsRef = useRef(items);
  useEffect(() => {
    itemsRef.current = items;
  }, [items]);

  // The default voice holds until the user picks one, also when it arrives late.
  const chosenVoice = voiceId || defaultVoiceId;
  useEffect(() => {
    voiceRef.current = chosenVoice;
  }, [chosenVoice]);

  const stop = useCallback(() => {
    active.current = null;
    player.current?.pause();
    setPlaying(false);
    setPreparing(false);
  }, []);

  // The host remounts the player (its key) when the project or its chapters change, so a
  // new list starts stopped with an empty cache.
  useEffect(() => {
    let live = true;
    api.listenSections(projectId).then(
      (answer) => live && setSections(answer),
      () => live && setSections([]),
    );
    return () => {
      live = false;
    };
  }, [projectId, reloadKey]);

  // Leaving the screen pauses the player.
  useEffect(() => () => player.current?.pause(), []);

  useEffect(() => {
    if (current === null) return;
    listRef.current
      ?.querySelector(`[data-index="${current}"]`)
      ?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [current]);

  const fetchParagraph = useCallback(
    (i: number): Promise<string> => {
      const held = cache.current.get(i);
      if (held) return held;
      const call = api.speakParagraph(projectId, voiceRef.current, itemsRef.current[i].text);
      cache.current.set(i, call);
      call.catch(() => {
        if (cache.current.get(i) === call) cache.current.delete(i);
      });
      return call;
    },
    [projectId],
  );

  const playRef = useRef<(i: number) => Promise<void>>(async () => undefined);
  const playAt = useCallback(
    async (i: number): Promise<void> => {
      if (i < 0 || i >= itemsRef.current.length) {
        setPlaying(false);
        active.current = null;
        return;
      }
      active.current = i;
      setCurrent(i);
      setPlaying(true);
      setError(null);
      setPreparing(true);
      try {
        const path = await fetchParagraph(i);
        if (active.current !== i) return;
        const audio = (player.current ??= new Audio());
        audio.src = localFileUrl(path);
        audio.defaultPlaybackRate = speedRef.current;
        audio.playbackRate = speedRef.current;
        audio.onended = () => {
          if (active.current === i) void playRef.current(i + 1);
        };
        await audio.play();
        if (active.current === i) setPreparing(false);
      } catch (e) {
        if (active.current === i) {
          setError(String(e));
          setPlaying(false);
          setPreparing(false);
          active.current = null;
        }
        return;
      }
      for (const next of [i + 1, i + 2]) {
        if (active.current !== i) break;
        if (next >= itemsRef.current.length) break;
        try {
          await fetchParagraph(next);
        } catch {
          // A paragraph that fails now is asked again when it is played.
        }
      }
    },
    [fetchParagraph],
  );
  useEffect(() => {
    playRef.current = playAt;
  }, [playAt]);

  const main = () => {
    if (playing) {
      player.current?.pause();
      active.current = null;
      setPlaying(false);
      return;
    }
    const start = current ?? 0;
    const audio = player.current;
    if (audio && audio.src && current !== null && audio.currentTime > 0 && !audio.ended) {
      active.current = start;
      setPlaying(true);
      audio.onended = () => {
        if (active.current === start) void playAt(start + 1);
      };
      void audio.play();
      return;
    }
    void playAt(start);
  };

  if (items.length === 0) return null;
  const choices = listenableVoices(voices);
  const label = playing
    ? preparing
      ? "Preparing…"
      : "Pause"
    : current === null
      ? "Listen"
      : "Resume";

  return (
    <Panel title="Listen now" className="qlm-listen">
      <Hint>
        The narrator reads straight away, a paragraph at a time — about{" "}
        {listenMinutes(items.map((it) => it.text))} min in all. Click any paragraph to start there.
      </Hint>
      <div className="qlm-listen-controls">
        <Button
          disabled={current === null || current === 0}
          onClick={() => void playAt((current ?? 0) - 1)}
        >
          Back
        </Button>
        <Button variant="primary" icon={playing ? "pause" : "play"} onClick={main}>
          {label}
        </Button>
        <Button
          disabled={current === null || current === items.length - 1}
          onClick={() => void playAt((current ?? 0) + 1)}
        >
          Next
        </Button>
        <label className="qlm-labeled">
          <span className="qlm-label">Voice</span>
          <Select
            value={chosenVoice}
            onChange={(e) => {
              stop();
              cache.current.clear();
              voiceRef.current = e.target.value;
              setVoiceId(e.target.value);
            }}
          >
            {choices.map((v) => (
              <option key={v.id} value={v.id}>
                {v.name}
              </option>
            ))}
          </Select>
        </label>
        <label className="qlm-labeled">
          <span className="qlm-label">Speed</span>
          <Select
            value={String(speed)}
            onChange={(e) => {
              const next = Number(e.target.value);
              speedRef.current = next;
              setSpeed(next);
              if (player.current) player.current.playbackRate = next;
            }}
          >
            {SPEEDS.map((s) => (
              <option key={s} value={String(s)}>
                {s}×
              </option>
            ))}
          </Select>
        </label>
      </div>
      {error && <div className="qlm-callout is-warn">{error}</div>}
      <ul className="qlm-listen-list" ref={listRef} aria-label="Paragraphs">
        {items.map((it, i) => (
          <li key={i}>
            {sections.length > 1 && (i === 0 || items[i - 1].section !== it.section) && (
              <div className="qlm-listen-section">{it.title}</div>
            )}
            <button
              type="button"
              data-index={i}
              aria-current={current === i ? "true" : undefined}
              className={`qlm-listen-paragraph${current === i ? " is-current" : ""}`}
              onClick={() => void playAt(i)}
            >
              {it.text}
            </button>
          </li>
        ))}
      </ul>
    </Panel>
  );
}
