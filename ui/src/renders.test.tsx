// Each part of the page subscribes to the values it shows: a change elsewhere in the
// store must not redraw it. React's Profiler counts the commits of a subtree.
import { act, cleanup, render } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { MainView } from "./MainView";
import { ProjectsScreen } from "./screens/ProjectsScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { appStore, initialData, type AppState } from "./store";
import { installFakeBackend } from "./test/fakeBackend";

// The whole page with a stand-in screen that counts how often it is drawn.
const { drawn, counted } = vi.hoisted(() => {
  const drawn = { screen: 0 };
  const counted = () => {
    drawn.screen++;
    return null;
  };
  return { drawn, counted };
});
vi.mock("./screens/PlaceholderScreen", () => ({ PlaceholderScreen: counted }));
// The tab changed to below has a screen of its own, fetched when first shown.
vi.mock("./screens/ComplianceScreen", () => ({
  ComplianceScreen: counted,
  DisclosureScreen: counted,
}));

beforeEach(() => {
  appStore.setState(initialData);
  installFakeBackend({
    get_studio_library: () => null,
    list_projects: () => [],
    list_voices: () => [],
    model_status: () => ({ ffmpeg_available: true, supports_cloning: true }),
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const aProject = { id: "p9", title: "Other", author: "", project_type: "book" };
const models = { ffmpeg_available: true, supports_cloning: true, models_dir: "/m" };

const screens: Record<string, () => ReactNode> = {
  settings: () => <SettingsScreen />,
  projects: () => <ProjectsScreen />,
};

it.each<[string, string, Partial<AppState>, boolean]>([
  ["settings", "the project list", { projects: [aProject as never] }, false],
  ["settings", "the chapters", { chapters: [{ id: "c1" } as never] }, false],
  ["settings", "the tab", { tab: "studio" }, false],
  ["settings", "the engine status", { models: models as never }, true],
  ["settings", "the busy label", { busy: "Saving settings" }, true],
  ["projects", "the engine status", { models: models as never }, false],
  ["projects", "the error banner", { error: "Path does not exist" }, false],
  ["projects", "the settings", { settings: { output_dir: "/x" } as never }, false],
  ["projects", "the project list", { projects: [aProject as never] }, true],
])("the %s screen and a change of %s", async (name, _what, change, redraws) => {
  let commits = 0;
  render(
    <Profiler id={name} onRender={() => commits++}>
      {screens[name]()}
    </Profiler>,
  );
  // The studio library panel reads once on mount; count after its answer.
  await act(() => new Promise((r) => setTimeout(r, 0)));
  commits = 0;
  act(() => appStore.setState(change));
  expect(commits > 0).toBe(redraws);
});

it.each<[string, Partial<AppState>, boolean]>([
  ["the busy label", { busy: "Exporting packs" }, false],
  ["the error banner", { error: "Path does not exist" }, false],
  ["the engine status", { models: { ffmpeg_available: false } as never }, false],
  ["the chapters", { chapters: [{ id: "c1", title: "One" } as never] }, false],
  ["the tab", { tab: "disclosure" }, true],
])("under the whole page, the screen and a change of %s", async (_what, change, redraws) => {
  appStore.setState({ tab: "compliance" });
  render(<MainView />);
  await act(() => new Promise((r) => setTimeout(r, 50)));
  expect(drawn.screen).toBeGreaterThan(0);
  drawn.screen = 0;
  act(() => appStore.setState(change));
  await act(() => new Promise((r) => setTimeout(r, 50)));
  expect(drawn.screen > 0).toBe(redraws);
});
