// Applies the appearance preferences, then picks this window's view by its
// label. The preferences come first so the first frame already has the right
// colours, opacity and sizes.
import { initAppearance } from "./appearance.js";
import { windowLabel } from "./bridge.js";
import { mountPanel } from "./views/panel.js";
import { mountSettings } from "./views/settings.js";

initAppearance();
const root = document.getElementById("app");
document.documentElement.dataset.window = windowLabel;
if (windowLabel === "settings") {
  mountSettings(root);
} else {
  mountPanel(root);
}
