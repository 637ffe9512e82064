import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { api, localFileUrl } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import {
  LISTEN_SPEEDS,
  listenButtonLabel,
  listenInRange,
  listenItems,
  listenMainMove,
  listenMoves,
  listenReadAhead,
  listenReducer,
  listenStart,
  listenStep,
  listenVoice,
  paragraphCache,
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
  const { sections, current, playing, speed, error } = state;
  const player = useRef<HTMLAudioElement | null>(null);
  // The paragraph the player works on, null when stopped: an answer for any other is late.
  const active = useRef<number | null>(null);
  const speedRef = useRef(speed);

  const items = useMemo(() => listenItems(sections), [sections]);
  const itemsRef = useRef(items);
  useEffect(() => {
    itemsRef.current = items;
  }, [items]);

  const chosenVoice = listenVoice(state, defaultVoiceId);
  const voiceRef = useRef(chosenVoice);
  useEffect(() => {
    voiceRef.current = chosenVoice;
  }, [chosenVoice]);

  const [cache] = useState(paragraphCache);
  const fetchParagraph = useCallback(
    (i: number) =>
      cache.get(i, () => api.speakParagraph(projectId, voiceRef.current, itemsRef.current[i].text)),
    [cache, projectId],
  );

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

  const playRef = useRef<(i: number) => Promise<void>>(async () => undefined);
  const playAt = useCallback(
    async (i: number): Promise<void> => {
      const count = itemsRef.current.length;
      dispatch({ type: "playStarted", index: i });
      if (!listenInRange(i, count)) {
        active.current = null;
        return;
      }
      active.current = i;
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
      for (const next of listenReadAhead(i, count)) {
        if (active.current !== i) break;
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
    const move = listenMainMove(state, player.current);
    if (move.kind === "pause") {
      player.current?.pause();
      active.current = null;
      dispatch({ type: "paused" });
    } else if (move.kind === "resume" && player.current) {
      const audio = player.current;
      active.current = move.index;
      dispatch({ type: "resumed" });
      audio.onended = () => {
        if (active.current === move.index) void playAt(move.index + 1);
      };
      void audio.play();
    } else {
      void playAt(move.index);
    }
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
        <Button disabled={!moves.back} onClick={() => void playAt(listenStep(current, -1))}>
          Back
        </Button>
        <Button variant="primary" icon={playing ? "pause" : "play"} onClick={main}>
          {listenButtonLabel(state)}
        </Button>
        <Button disabled={!moves.next} onClick={() => void playAt(listenStep(current, 1))}>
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
              cache.clear();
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
