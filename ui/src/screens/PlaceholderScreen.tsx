import { Hint, Panel } from "../components/ui";

/** Stands in for a screen that is not built yet. */
export function PlaceholderScreen({ title }: { title: string }) {
  return (
    <Panel title={title}>
      <Hint>This screen is not part of this build yet.</Hint>
    </Panel>
  );
}
