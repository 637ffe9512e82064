import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { api, localFileUrl } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import {
  LISTEN_SPEEDS,
  listenButtonLabel,
  listenItems,
  listenMoves,
  listenReducer,
  listenStart,
  type ListenItem,
} from "../logic/listenNow";
import { listenMinutes, listenableVoices } from "../logic/voices";
import type { Voice } from "../types";
import { Button, Hint, Panel, Select } from "./ui";
import "../screens/voices.css";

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
  const [state, dispatch] = useReducer(listenReducer, defaultVoiceId, listenStart);
  const { sections, voiceId, current, playing, speed, error } = state;
  const player = useRef<HTMLAudioElement | null>(null);
  const cache = useRef(new Map<number, Promise<string>>());
  const active = useRef<number | null>(null);
  const voiceRef = useRef(voiceId);
  const speedRef = useRef(speed);

  const items = useMemo(() => listenItems(sections), [sections]);
  const itemsRef = useRef(items);
  useEffect(() => {
    itemsRef.current = items;
  }, [items]);

  // The default voice holds until the user picks one, also when it arrives late.
  const chosenVoice = voiceId || defaultVoiceId;
  useEffect(() => {
    voiceRef.current = chosenVoice;
  }, [chosenVoice]);

  // The host remounts the player (its key) when the project or its chapters change, so a
  // new list starts stopped with an empty cache.
  useEffect(() => {
    let live = true;
    api.listenSections(projectId).then(
      (answer) => {
        if (live) dispatch({ type: "sectionsLoaded", sections: answer });
      },
      (e) => {
        backgroundFailed("the paragraphs to listen to", e);
        if (live) dispatch({ type: "sectionsLoaded", sections: [] });
      },
    );
    return () => {
      live = false;
    };
  }, [projectId, reloadKey]);

  // Leaving the screen pauses the player.
  useEffect(() => () => player.current?.pause(), []);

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
        dispatch({ type: "ranOut" });
        active.current = null;
        return;
      }
      active.current = i;
      dispatch({ type: "playStarted", index: i });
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
        if (active.current === i) dispatch({ type: "audioPlaying" });
      } catch (e) {
        if (active.current === i) {
          dispatch({ type: "playFailed", error: String(e) });
          active.current = null;
        }
        return;
      }
      for (const next of [i + 1, i + 2]) {
        if (active.current !== i) break;
        if (next >= itemsRef.current.length) break;
        try {
          await fetchParagraph(next);
        } catch (e) {
          // A paragraph that fails now is asked again when it is played.
          backgroundFailed("a paragraph read ahead", e);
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
      dispatch({ type: "paused" });
      return;
    }
    const start = current ?? 0;
    const audio = player.current;
    if (audio && audio.src && current !== null && audio.currentTime > 0 && !audio.ended) {
      active.current = start;
      dispatch({ type: "resumed" });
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
  const moves = listenMoves(current, items.length);

  return (
    <Panel title="Listen now" className="qlm-listen">
      <Hint>
        The narrator reads straight away, a paragraph at a time — about{" "}
        {listenMinutes(items.map((it) => it.text))} min in all. Click any paragraph to start there.
      </Hint>
      <div className="qlm-listen-controls">
        <Button disabled={!moves.back} onClick={() => void playAt((current ?? 0) - 1)}>
          Back
        </Button>
        <Button variant="primary" icon={playing ? "pause" : "play"} onClick={main}>
          {listenButtonLabel(state)}
        </Button>
        <Button disabled={!moves.next} onClick={() => void playAt((current ?? 0) + 1)}>
          Next
        </Button>
        <label className="qlm-labeled">
          <span className="qlm-label">Voice</span>
          <Select
            value={chosenVoice}
            onChange={(e) => {
              // Another voice stops the player and asks for every paragraph again.
              active.current = null;
              player.current?.pause();
              cache.current.clear();
              voiceRef.current = e.target.value;
              dispatch({ type: "voiceChosen", voiceId: e.target.value });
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
              dispatch({ type: "speedChosen", speed: next });
              if (player.current) player.current.playbackRate = next;
            }}
          >
            {LISTEN_SPEEDS.map((s) => (
              <option key={s} value={String(s)}>
                {s}×
              </option>
            ))}
          </Select>
        </label>
      </div>
      {error && <div className="qlm-callout is-warn">{error}</div>}
      <ParagraphList
        items={items}
        titled={sections.length > 1}
        current={current}
        onPick={(i) => void playAt(i)}
      />
    </Panel>
  );
}

/** The paragraphs to click, each section's title before its first one; the current one in view. */
function ParagraphList({
  items,
  titled,
  current,
  onPick,
}: {
  items: ListenItem[];
  titled: boolean;
  current: number | null;
  onPick: (index: number) => void;
}) {
  const listRef = useRef<HTMLUListElement | null>(null);
  useEffect(() => {
    if (current === null) return;
    listRef.current
      ?.querySelector(`[data-index="${current}"]`)
      ?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [current]);

  return (
    <ul className="qlm-listen-list" ref={listRef} aria-label="Paragraphs">
      {items.map((it, i) => (
        <li key={i}>
          {titled && (i === 0 || items[i - 1].section !== it.section) && (
            <div className="qlm-listen-section">{it.title}</div>
          )}
          <button
            type="button"
            data-index={i}
            aria-current={current === i ? "true" : undefined}
            className={`qlm-listen-paragraph${current === i ? " is-current" : ""}`}
            onClick={() => onPick(i)}
          >
            {it.text}
          </button>
        </li>
      ))}
    </ul>
  );
}
