// The floating panel's view, a placeholder until the panel controller's view
// lands: it shows the shortcut the host reports (a call through the bridge)
// and the last event the host sent to this window.
import { invoke, listen } from "../bridge.js";

export function mountPanel(root) {
  root.className = "panel";
  const input = document.createElement("input");
  input.className = "panel-input";
  input.placeholder = "输入英文句子… Type in English";
  const status = document.createElement("span");
  status.className = "panel-status";
  status.textContent = "正在连接…";
  root.append(input, status);

  invoke("get_shortcuts")
    .then((shortcuts) => {
      status.textContent = `显示/隐藏：${shortcuts.toggle}`;
    })
    .catch((error) => {
      status.textContent = `错误：${error}`;
    });
  for (const name of ["panel_hidden", "panel_size_changed", "panel_moved"]) {
    listen(name, () => {
      status.dataset.lastEvent = name;
    });
  }
}
