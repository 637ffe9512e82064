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
preloadScreen(appStore.getState().tab);
createRoot(document.getElementById("root")!).render(<MainView />);
