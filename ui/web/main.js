// Picks this window's view by its label.
import { windowLabel } from "./bridge.js";
import { mountPanel } from "./views/panel.js";
import { mountSettings } from "./views/settings.js";

const root = document.getElementById("app");
document.documentElement.dataset.window = windowLabel;
if (windowLabel === "settings") {
  mountSettings(root);
} else {
  mountPanel(root);
}
