import { createRoot } from "react-dom/client";
import "./fonts.css";
import "./styles.css";
import { routeOutsideLinks } from "./api";
import { MainView } from "./MainView";
import { appStore } from "./store";

routeOutsideLinks();
// The project list is asked for before the first frame is drawn, not after it.
appStore.getState().startUp();
createRoot(document.getElementById("root")!).render(<MainView />);
