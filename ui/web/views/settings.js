// The settings window's view, a placeholder until the settings view lands:
// it reads the shortcuts and the service address through the bridge.
import { invoke } from "../bridge.js";

export function mountSettings(root) {
  root.className = "settings";
  const heading = document.createElement("h1");
  heading.textContent = "Praxilune 设置";
  const list = document.createElement("dl");
  root.append(heading, list);

  const row = (term, value) => {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = value;
    list.append(dt, dd);
  };
  invoke("get_shortcuts")
    .then((shortcuts) => {
      row("显示/隐藏面板", shortcuts.toggle);
      row("隐藏面板", shortcuts.hide);
    })
    .catch((error) => row("错误", String(error)));
}
