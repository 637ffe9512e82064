import { createRoot } from "react-dom/client";
import "./fonts.css";
import "./styles.css";
import { routeOutsideLinks } from "./api";
import { MainView, preloadScreen } from "./MainView";
import { appStore } from "./store";

routeOutsideLinks();
// The project list and the first screen's code are asked for before the first frame is
// drawn, not after it.
appStore.getState().startUp();
const screenCode = preloadScreen(appStore.getState().tab);

// The first frame waits a moment for both: from this computer they come within a few
// milliseconds, and a page drawn once with its list is laid out once, not twice. A list
// that is slower to come shows "Reading your projects…" meanwhile, as before.
const FIRST_FRAME_WAIT_MS = 150;
const listRead = new Promise<void>((resolve) => {
  if (appStore.getState().projectsLoaded) return resolve();
  const stop = appStore.subscribe((s) => {
    if (s.projectsLoaded) {
      stop();
      resolve();
    }
  });
});
void Promise.race([
  Promise.all([listRead, screenCode]),
  new Promise((resolve) => setTimeout(resolve, FIRST_FRAME_WAIT_MS)),
]).then(() => createRoot(document.getElementById("root")!).render(<MainView />));
