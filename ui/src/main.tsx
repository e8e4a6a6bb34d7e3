import "@fontsource-variable/inter/wght.css";
import "@fontsource/jetbrains-mono/400.css";
import "./styles.css";
import { requestInitialSettings } from "./shell/initialSettings";

// The first script stays small: the settings are asked for before the view library and the
// screens load, and each window then loads only the screen it shows.
requestInitialSettings();
const container = document.getElementById("root");
if (!container) throw new Error("The page has no #root element");
void import("./app").then(({ renderPage }) => renderPage(container));
