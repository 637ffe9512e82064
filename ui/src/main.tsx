import { createRoot } from "react-dom/client";
import "./fonts.css";
import "./styles.css";
import { routeOutsideLinks } from "./api";
import { MainView } from "./MainView";

routeOutsideLinks();
createRoot(document.getElementById("root")!).render(<MainView />);
