import { api } from "../api";
import { Button, Field, Hint, Labeled, Panel, Pill } from "../components/ui";
import { feedAudioCount, feedSketch } from "../logic/delivery";
import { isWebSource, plural } from "../logic/presentation";
import { appStore, runAction, useAppStore } from "../store";
import "./delivery.css";

function exportFeed(projectId: string) {
  return runAction("Exporting podcast feed", async () => {
    const url = appStore.getState().feedMediaUrl;
    // A blank address is left to the back end: the setting, else its placeholder.
    const answer = await api.exportPodcastFeed(projectId, url === "" ? null : url);
    appStore.getState().setFeedExport({
      project_id: projectId,
      folder: answer.folder,
      files_copied: answer.files_copied,
      left_out: answer.left_out ?? [],
      warning: answer.warning ?? null,
    });
    await appStore.getState().openPlace(answer.folder);
  });
}

function Preview({ projectId }: { projectId: string }) {
  const mediaUrl = useAppStore((s) => s.feedMediaUrl);
  const written = useAppStore((s) =>
    s.feedExport?.project_id === projectId ? s.feedExport : null,
  );
  return (
    <Panel title="feed.xml preview" action={<Pill>local</Pill>} className="qlm-delivery">
      <pre className="qlm-code" aria-label="feed.xml sketch">
        {feedSketch(mediaUrl)}
      </pre>
      {written && (
        <Hint>
          Wrote {plural(written.files_copied, "media file")} to <code>{written.folder}</code>
        </Hint>
      )}
      {written?.warning && (
        <div className="qlm-callout is-warn" role="status">
          <strong>This feed cannot be served yet</strong> {written.warning}
        </div>
      )}
      {written && written.left_out.length > 0 && (
        <div className="qlm-callout">
          <strong>Left out of the feed</strong>
          <ul className="qlm-issue-list" aria-label="Left out of the feed">
            {written.left_out.map((item) => (
              <li key={item.id}>
                {item.title || "Untitled"}: {item.reason}
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="qlm-callout is-warn">
        <strong>These masters are audiobook-loud, not podcast-loud</strong> ACX targets ~−20 dB RMS
        mono. Podcast apps normalise near −16 LUFS stereo — re-master for feed if you want parity in
        a listener queue.
      </div>
    </Panel>
  );
}

function Destination({ projectId }: { projectId: string }) {
  const mediaUrl = useAppStore((s) => s.feedMediaUrl);
  const count = useAppStore((s) => feedAudioCount(s.episodes.length, s.chapters.length));
  return (
    <Panel title="Destination" className="qlm-delivery">
      {/* The one destination there is: shown chosen, nothing to pick. */}
      <div className="qlm-type-row is-on qlm-choice">
        <span className="qlm-radio" aria-hidden="true" />
        <span className="qlm-type-text">
          <span className="qlm-type-label">Write it to a folder</span>
          <span className="qlm-type-desc">
            Generates feed.xml and audio on this computer. You upload wherever you like.
          </span>
          <Labeled label="Media base URL">
            <Field
              placeholder="Media base URL for enclosure links"
              value={mediaUrl}
              onChange={(e) => appStore.getState().setFeedMediaUrl(e.target.value)}
            />
          </Labeled>
        </span>
      </div>
      <div className="qlm-callout">
        <strong>What leaves this computer</strong>
        <ul className="qlm-issue-list">
          <li>Nothing, with the folder option</li>
          <li>{count} audio files — only when you upload the folder yourself</li>
          <li>Manuscript text — never</li>
          <li>Voice samples — never</li>
        </ul>
      </div>
      <Button variant="primary" icon="feed" block onClick={() => void exportFeed(projectId)}>
        Generate feed + files
      </Button>
    </Panel>
  );
}

/** The podcast feed written to a folder, with the address its enclosure links point under. */
export function FeedScreen() {
  const project = useAppStore((s) => s.project);
  if (!project) return null;
  if (isWebSource(project)) {
    return (
      <Panel title="Podcast feed">
        <div className="qlm-callout is-warn">
          <strong>Publishing is off for this project.</strong> It was imported from a web link, so
          the writing belongs to its author and the app will not put it in a podcast feed.
        </div>
      </Panel>
    );
  }
  return (
    <div className="qlm-grid-2">
      <Preview projectId={project.id} />
      <Destination projectId={project.id} />
    </div>
  );
}
