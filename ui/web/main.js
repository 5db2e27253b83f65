// Applies the appearance preferences, then picks this window's view by its
// label. The preferences come first so the first frame already has the right
// colours, opacity and sizes.
import { initAppearance } from "./appearance.js";
import { startDragging, windowLabel } from "./bridge.js";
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

// A primary-button press on an element marked as a drag region moves the
// window, unless it lands on something that takes the click itself.
document.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || !(event.target instanceof Element)) {
    return;
  }
  if (!event.target.closest("[data-drag-region]") ||
      event.target.closest("input, textarea, select, button, a, [contenteditable]")) {
    return;
  }
  event.preventDefault();
  startDragging();
});
