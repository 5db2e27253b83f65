// The settings window's view.
//
// It draws what the settings controller (C++) sends as "settings-state"
// (shelf, lesson rows, key and sync figures, the flows' running marks and
// their messages) and forwards the learner's actions as settings_* messages.
// The view's own state stays here: the active tab, the open book, the key
// field, the shortcut fields, the appearance preferences (appearance.js)
// and the host commands of the shortcuts, the panel size, the panel and the
// key page. The window is only ever hidden, so this state lives as long as
// the app. The desired retention of reviews is the C++ side's
// (get/set_desired_retention): its slider draws what that answered.
import { invoke, listen } from "../bridge.js";
import { readOpacity, readPanelSize, readTheme, storeOpacity, storePanelSize, storeTheme } from "../appearance.js";
import { statsTab } from "./stats.js";
import { composingKey } from "./composition.js";

export const TABS = [
  { id: "courses", label: "课程", panel: "settings-panel-courses" },
  { id: "preferences", label: "偏好", panel: "settings-panel-preferences" },
  { id: "account", label: "账户与同步", panel: "settings-panel-account" },
  { id: "stats", label: "统计", panel: "settings-panel-stats" },
];

const SIZES = [
  { name: "compact", label: "紧凑", detail: "640 × 48" },
  { name: "comfortable", label: "舒适", detail: "760 × 60" },
  { name: "large", label: "宽敞", detail: "900 × 72" },
];

const THEMES = [
  { name: "light", label: "☀ 浅色" },
  { name: "dark", label: "◐ 深色" },
];

const DEFAULT_TOGGLE = "Shift+Alt+B";
const DEFAULT_HIDE = "Shift+Alt+H";
const MAX_STARS_PER_LESSON = 6;

// ---------------------------------------------------------------------------
// Accelerators

const MODIFIER_KEYS = new Set(["Shift", "Alt", "Meta", "Control", "OS", "Super", "Hyper", "AltGraph"]);
// How Linux desktops name the modifiers, in the order GTK (and so GNOME's
// keyboard settings) writes them. Command is the Super key here, as the
// host's parser reads it; the parser's other spellings (any case, Option,
// Ctrl, Cmd, CmdOrCtrl, ...) show the same.
const SHOWN_MODIFIERS = ["Shift", "Ctrl", "Alt", "Super"];
const MODIFIER_SPELLINGS = {
  shift: "Shift", control: "Ctrl", ctrl: "Ctrl", alt: "Alt", option: "Alt",
  command: "Super", cmd: "Super", super: "Super",
  cmdorctrl: "Super", cmdorcontrol: "Super", commandorctrl: "Super", commandorcontrol: "Super",
};
const SHOWN_KEYS = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right" };

// The accelerator a key press records, or null. Modifiers in the order
// Command, Control, Alt, Shift; the key from the physical key for letters
// and digits (so Option does not change it), "Space" for the space bar,
// else the key's value (upper case when one character) or its name.
export function acceleratorFromEvent(event) {
  if (MODIFIER_KEYS.has(event.key)) {
    return null;
  }
  const modifiers = [];
  if (event.metaKey) modifiers.push("Command");
  if (event.ctrlKey) modifiers.push("Control");
  if (event.altKey) modifiers.push("Alt");
  if (event.shiftKey) modifiers.push("Shift");
  if (modifiers.length === 0) {
    return null;
  }
  let key;
  if (event.code === "Space" || event.key === " ") {
    key = "Space";
  } else if (/^Key[A-Z]$/.test(event.code)) {
    key = event.code.slice(3);
  } else if (/^Digit[0-9]$/.test(event.code)) {
    key = event.code.slice(5);
  } else if (event.key && [...event.key].length === 1) {
    key = event.key.toUpperCase();
  } else {
    key = event.key;
  }
  if (!key || key === "Unidentified" || key === "Dead") {
    return null;
  }
  return [...modifiers, key].join("+");
}

// An accelerator as a Linux desktop shows it: "Shift+Alt+B", "Ctrl+Alt+3",
// "Super+Space", "Shift+Ctrl+Up". Only the display changes: the text kept
// and sent to the host stays the recorded one ("Alt+Shift+B" shows as
// "Shift+Alt+B").
export function showAccelerator(accelerator) {
  const text = String(accelerator);
  // A "+" key ("Shift++") is the one piece that holds the separator.
  const plusKey = text.length > 1 && text.endsWith("++");
  const pieces = (plusKey ? text.slice(0, -2) : text).split("+").map((piece) => piece.trim());
  let key = plusKey ? "+" : pieces.pop();
  const held = new Set(pieces.map((piece) => MODIFIER_SPELLINGS[piece.toLowerCase()] ?? piece));
  const shown = SHOWN_MODIFIERS.filter((name) => held.has(name));
  const unknown = [...held].filter((name) => !SHOWN_MODIFIERS.includes(name));
  key = key.replace(/^(?:Key(?=[A-Za-z]$)|Digit(?=[0-9]$))/, "");
  key = SHOWN_KEYS[key] ?? ([...key].length === 1 ? key.toUpperCase() : key);
  return [...shown, ...unknown, key].join("+");
}

// ---------------------------------------------------------------------------
// Small helpers

// A cache's size: in megabytes with one decimal from 0.1 MB up, below that
// in whole kilobytes (a few short recordings would read "0.0 MB"), at
// least 1 KB when anything is stored.
const cacheSize = (bytes) => {
  const n = Math.max(0, Number(bytes || 0));
  if (n >= 0.1 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MB`;
  return `${n > 0 ? Math.max(1, Math.round(n / 1024)) : 0} KB`;
};

// Event handlers of the drawn elements, by element and event type. Each
// element listens once per type and calls whatever handler it holds now,
// so an element kept across a redraw can take the handlers the redraw
// built for its place (see `patch`).
const handlers = new WeakMap();

function on(node, type, handler) {
  let table = handlers.get(node);
  if (!table) {
    table = new Map();
    handlers.set(node, table);
  }
  if (!table.has(type)) {
    node.addEventListener(type, (event) => {
      const current = handlers.get(node).get(type);
      if (current) {
        current(event);
      }
    });
  }
  table.set(type, handler);
}

function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) {
      continue;
    }
    if (name === "class") {
      node.className = value;
    } else if (name === "text") {
      node.textContent = value;
    } else if (name.startsWith("on")) {
      on(node, name.slice(2), value);
    } else if (value === true) {
      node.setAttribute(name, "");
    } else {
      node.setAttribute(name, String(value));
    }
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false) {
      node.append(child);
    }
  }
  return node;
}

// ---------------------------------------------------------------------------
// Redrawing in place
//
// States arrive while the learner is using the page (once per sentence
// while a lesson is cached, on every sync, refresh and reload). Replacing
// the elements would end a slider drag, lose a press whose release comes
// later, and drop focus and caret; so a redraw of the same view builds the
// new elements and then brings the elements on the page in line with them,
// keeping every element whose place, tag and key still match.

// Elements that move or come and go are matched by their key.
const keyOf = (node) =>
  (node.nodeType === Node.ELEMENT_NODE ? node.dataset.focus ?? node.dataset.lesson ?? null : null);

const sameKind = (a, b) =>
  a.nodeType === b.nodeType && a.nodeName === b.nodeName && keyOf(a) === keyOf(b) &&
  (a.nodeType !== Node.ELEMENT_NODE || a.getAttribute("type") === b.getAttribute("type"));

// Makes `current` show what `next` (a freshly built element of the same
// kind) shows. A field's value is its live value, set only when it differs,
// so the caret and a drag are left alone.
function patch(current, next) {
  if (current.nodeType !== Node.ELEMENT_NODE) {
    if (current.nodeValue !== next.nodeValue) {
      current.nodeValue = next.nodeValue;
    }
    return;
  }
  for (const { name, value } of [...next.attributes]) {
    if (name !== "value" && current.getAttribute(name) !== value) {
      current.setAttribute(name, value);
    }
  }
  for (const { name } of [...current.attributes]) {
    if (name !== "value" && !next.hasAttribute(name)) {
      current.removeAttribute(name);
    }
  }
  if ("value" in next && current.value !== next.value) {
    current.value = next.value;
  }
  const table = handlers.get(next);
  const kept = handlers.get(current);
  if (kept) {
    for (const type of kept.keys()) {
      kept.set(type, null);
    }
  }
  if (table) {
    for (const [type, handler] of table) {
      on(current, type, handler);
    }
  }
  patchChildren(current, [...next.childNodes]);
}

function patchChildren(parent, wanted) {
  const keyed = new Map();
  for (const child of parent.childNodes) {
    const key = keyOf(child);
    if (key !== null) {
      keyed.set(key, child);
    }
  }
  let index = 0;
  for (const next of wanted) {
    const here = parent.childNodes[index] ?? null;
    const key = keyOf(next);
    let match = key !== null ? keyed.get(key) : here;
    if (match && !sameKind(match, next)) {
      match = null;
    }
    if (match) {
      keyed.delete(key);
      if (match !== here) {
        parent.insertBefore(match, here);
      }
      patch(match, next);
    } else {
      parent.insertBefore(next, here);
    }
    index += 1;
  }
  while (parent.childNodes.length > index) {
    parent.lastChild.remove();
  }
}

// A page message whose failure leaves nothing to show: the controller
// reports the outcome of its flows itself.
function send(name, args = {}) {
  invoke(name, args).catch((error) => console.warn(`${name}:`, error));
}

// ---------------------------------------------------------------------------
// The shell loads the window's page when the window is first shown and
// keeps it. Should the page be loaded again all the same (a reload, a web
// process started anew), what the learner left in it that the controllers
// do not hold (tab, open book, fields not saved yet, the message line, the
// scroll position) comes back from the page's session storage, which lives
// in memory for as long as the app runs.

const VIEW_STATE_KEY = "praxilune-settings-view";
const KEPT_VIEW_STATE = [
  "activeTab", "openBook", "keyInput", "toggle", "hide", "shortcutMessage", "message",
  "seenMessageId", "seenKeySaves", "seenStatsMessageId", "scrollTop",
];

function readKeptViewState() {
  try {
    const kept = JSON.parse(window.sessionStorage.getItem(VIEW_STATE_KEY) || "null");
    return kept && typeof kept === "object" ? kept : null;
  } catch {
    return null;
  }
}

function keepViewState(view) {
  try {
    const kept = Object.fromEntries(KEPT_VIEW_STATE.map((key) => [key, view[key]]));
    window.sessionStorage.setItem(VIEW_STATE_KEY, JSON.stringify(kept));
  } catch {
    // Storage refused: the next load starts from the defaults.
  }
}

export function mountSettings(root) {
  const view = {
    activeTab: "courses",
    openBook: null,
    theme: readTheme(),
    opacityPercent: Math.round(readOpacity() * 100),
    panelSize: readPanelSize(),
    toggle: DEFAULT_TOGGLE,
    hide: DEFAULT_HIDE,
    shortcutMessage: "",
    // Start at login as the host last read it from the autostart entry:
    // null until known; asked again whenever the window gains focus.
    autostart: null,
    autostartBusy: false,
    // How the bar teaches, as the controller answered (get_bar_preferences):
    // {stayOnMiss, translationInCopy, playbackRate, playsOnArrival}; null
    // until it answered.
    bar: null,
    barBusy: false,
    // The desired retention of reviews as the controller answered it (a
    // fraction, null until known), and the slider's percent while the
    // learner moves it and the change is on its way (null otherwise).
    retention: null,
    retentionDraft: null,
    // How the desktop carries the two shortcuts (get_shortcut_mechanism,
    // then "shortcut-mechanism" events): {mechanism, summary, hint}.
    shortcutMechanism: null,
    keyInput: "",
    message: "",
    seenMessageId: 0,
    seenKeySaves: 0,
    data: {
      loaded: false, keyConfigured: false, keyPrefix: "", keysPageUrl: "", totalStars: 0,
      lastSyncAt: null, shelf: [], lessonRows: [], customBooks: [], refreshing: false,
      importing: false, cachingLesson: "", message: "", messageId: 0, keySaves: 0,
      databaseNotice: "",
    },
    // What the stats controller sent last ("stats-state").
    stats: { loaded: false, exporting: false, message: "", messageId: 0 },
    seenStatsMessageId: 0,
    scrollTop: 0,
  };
  const kept = readKeptViewState();
  if (kept) {
    for (const key of KEPT_VIEW_STATE) {
      if (key in kept && typeof kept[key] === typeof view[key]) {
        view[key] = kept[key];
      } else if (key === "openBook" && (typeof kept.openBook === "string" || typeof kept.openBook === "number")) {
        view.openBook = kept.openBook;
      }
    }
    if (!TABS.some((tab) => tab.id === view.activeTab)) {
      view.activeTab = "courses";
    }
  }
  // The scroll position comes back once the state has filled the panel.
  let keptScroll = view.scrollTop;
  window.addEventListener("pagehide", () => {
    view.scrollTop = panel.scrollTop;
    keepViewState(view);
  });

  root.className = "settings";
  root.replaceChildren();

  // ---- The frame that stays: header, tab bar, panel, message line.
  const header = el("header", { class: "settings-header" },
    el("div", { class: "settings-mark", "aria-hidden": "true", text: "P" }),
    el("div", { class: "settings-titles" },
      el("div", { class: "settings-product", text: "PRAXILUNE" }),
      el("h1", { class: "settings-heading", text: "设置" })),
    el("span", { class: "settings-version" }));
  const versionLine = header.querySelector(".settings-version");

  const tabList = el("div", { class: "settings-tabs", role: "tablist", "aria-label": "设置分类" });
  const tabButtons = new Map();
  for (const tab of TABS) {
    const button = el("button", {
      type: "button", class: "settings-tab", role: "tab", id: `settings-tab-${tab.id}`,
      "aria-controls": tab.panel, text: tab.label,
      onclick: () => selectTab(tab.id, false),
    });
    tabButtons.set(tab.id, button);
    tabList.append(button);
  }
  tabList.addEventListener("keydown", (event) => {
    const index = TABS.findIndex((tab) => tab.id === view.activeTab);
    let next = null;
    if (event.key === "ArrowRight") next = (index + 1) % TABS.length;
    else if (event.key === "ArrowLeft") next = (index - 1 + TABS.length) % TABS.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = TABS.length - 1;
    if (next === null) {
      return;
    }
    event.preventDefault();
    selectTab(TABS[next].id, true);
  });

  const panel = el("section", { class: "settings-panel", role: "tabpanel", tabindex: "0" });
  const messageLine = el("div", { class: "settings-message", role: "status", "aria-live": "polite" });
  // Shown above the tabs while the local database cannot be used.
  const databaseNotice = el("div", { class: "settings-database", role: "alert" });
  root.append(header, databaseNotice, tabList, panel, messageLine);

  function selectTab(id, focus) {
    if (view.activeTab !== id) {
      view.activeTab = id;
      view.openBook = null;  // another tab closes any open book
      // A message belongs to the tab it was said on: it does not follow the
      // learner to the next one.
      view.message = "";
    }
    if (id === "stats") {
      send("stats_load");  // the figures as of now, every time the tab is shown
    }
    render();
    if (focus) {
      tabButtons.get(id).focus();
    }
  }

  function say(text) {
    view.message = text;
    renderMessage();
  }

  // ---- Drawing

  function renderMessage() {
    messageLine.textContent = view.message;
    messageLine.hidden = view.message === "";
  }

  function renderDatabaseNotice() {
    const text = view.data.databaseNotice || "";
    databaseNotice.hidden = text === "";
    if (databaseNotice.dataset.text === text) {
      return;
    }
    databaseNotice.dataset.text = text;
    databaseNotice.replaceChildren(...(text === "" ? [] : [
      el("p", { text }),
      el("button", {
        type: "button", class: "settings-button is-primary", "data-focus": "database-aside",
        text: "移开并新建数据库",
        onclick: () => send("settings_set_database_aside"),
      }),
    ]));
  }

  // The view the panel shows: a state redraws it in place; another tab or
  // book is drawn afresh.
  let drawnView = null;

  function restoreScroll() {
    if (keptScroll > 0 && view.data.loaded) {
      panel.scrollTop = keptScroll;
      keptScroll = 0;
    }
  }

  function render() {
    renderDatabaseNotice();
    // The app's version comes with the controller's state (the build's one
    // version), so the page holds no copy of it.
    versionLine.textContent = view.data.version ? `v${view.data.version}` : "";
    for (const tab of TABS) {
      const button = tabButtons.get(tab.id);
      const selected = tab.id === view.activeTab;
      button.setAttribute("aria-selected", String(selected));
      button.tabIndex = selected ? 0 : -1;
    }
    const tab = TABS.find((t) => t.id === view.activeTab);
    panel.id = tab.panel;
    panel.setAttribute("aria-labelledby", `settings-tab-${tab.id}`);

    const content = view.activeTab === "courses" ? coursesTab()
      : view.activeTab === "preferences" ? preferencesTab()
      : view.activeTab === "stats" ? statsTab(el, view.stats, send) : accountTab();
    const shown = `${view.activeTab}|${view.openBook ?? ""}`;
    if (shown === drawnView) {
      patchChildren(panel, content);
      renderMessage();
      restoreScroll();
      return;
    }
    drawnView = shown;

    // A view drawn afresh keeps the focused control (by key), the caret
    // and the scroll position where the new view has them.
    const active = document.activeElement;
    const focusKey = active && panel.contains(active) ? active.dataset.focus : null;
    const caret = active && "selectionStart" in active ? [active.selectionStart, active.selectionEnd] : null;
    const scroll = panel.scrollTop;
    panel.replaceChildren(...content);
    panel.scrollTop = scroll;
    if (focusKey) {
      const again = panel.querySelector(`[data-focus="${focusKey}"]`);
      if (again) {
        again.focus({ preventScroll: true });
        if (caret && "setSelectionRange" in again && again.type !== "range") {
          try { again.setSelectionRange(caret[0], caret[1]); } catch { /* not a text field */ }
        }
      }
    }
    renderMessage();
    restoreScroll();
  }

  // ---- Courses tab

  function refreshButton() {
    return el("button", {
      type: "button", class: "settings-button", "data-focus": "refresh",
      disabled: view.data.refreshing, text: view.data.refreshing ? "刷新中…" : "刷新目录",
      onclick: () => send("settings_refresh"),
    });
  }

  function coursesTab() {
    const book = view.openBook && view.data.shelf.find((b) => b.level === view.openBook);
    if (view.openBook && !book && view.data.loaded) {
      view.openBook = null;  // deleted meanwhile: back to the shelf
    }
    return book ? bookView(book) : shelfView();
  }

  function shelfView() {
    const importing = view.data.importing;
    const cards = view.data.shelf.map((book) => el("button", {
      type: "button", class: `settings-card${book.local ? " is-local" : ""}`,
      "data-focus": `card-${book.level}`, "data-level": book.level,
      "aria-label": `打开 ${book.title}，共 ${book.lessons} 课`,
      onclick: () => { view.openBook = book.level; render(); panel.focus({ preventScroll: true }); },
    },
    el("span", { class: "settings-card-number", text: book.number }),
    el("span", { class: "settings-card-body" },
      el("span", { class: "settings-card-title", text: book.title }),
      el("span", { class: "settings-card-subtitle", text: book.subtitle }),
      el("span", { class: "settings-card-stats" },
        el("span", { class: "settings-stars", text: `★ ${book.stars}/${book.maxStars}` }),
        book.local
          ? el("span", { text: `完成 ${book.completed}/${book.lessons} 课 · 纯本地` })
          : el("span", { text: `${book.lessons} 课 · 已缓存 ${book.cached} 课` })),
      el("span", {
        class: "settings-card-extra",
        text: (book.builtIn && book.recordings ? "内置录音，离线可听"
          : book.local ? "使用系统朗读" : `音频 ${book.audioCount} · ${cacheSize(book.audioBytes)}`) +
          (book.builtIn && book.hidden ? " · 已在课程列表中隐藏" : ""),
      })),
    el("span", { class: "settings-card-arrow", "aria-hidden": "true", text: "›" })));

    return [
      el("div", { class: "settings-section-head" },
        el("div", {},
          el("h2", { text: "课程书架" }),
          el("p", { class: "settings-hint", text: "选择教材后查看课时与离线缓存" })),
        refreshButton()),
      el("div", { class: "settings-import" },
        el("div", { class: "settings-import-head" },
          el("div", {},
            el("h3", { text: "导入本地课程" }),
            el("p", { class: "settings-hint", text: "支持本项目格式的 CSV；课程、句子和成绩只保存在这台电脑。" })),
          el("div", { class: "settings-import-actions" },
            el("button", {
              type: "button", class: "settings-button", "data-focus": "template", text: "下载模板",
              onclick: () => send("settings_save_template"),
            }),
            el("button", {
              type: "button", class: "settings-button is-primary", "data-focus": "import",
              disabled: importing, text: importing ? "导入中…" : "选择 CSV",
              onclick: () => send("settings_import"),
            }))),
        templateLines()),
      el("div", { class: "settings-shelf" }, cards.length ? cards
        // The service's books are the ones its catalogue names: none known
        // yet (no key, no network) and no local book.
        : el("p", { class: "settings-empty", text: "还没有课程：在「账户与同步」保存 API key 后刷新目录，或导入本地课程。" })),
    ];
  }

  // The columns a course file needs (its first row) and one sentence row,
  // as the controller sends them, so the learner can write a file without
  // the template.
  function templateLines() {
    const template = view.data.courseTemplate;
    if (!template) {
      return null;
    }
    // A long row breaks after its commas, between cells, rather than inside one.
    const line = (label, text) => el("code", { class: "settings-import-line", "aria-label": label },
      text.split(",").flatMap((cell, i) => (i === 0 ? [cell] : [",", el("wbr"), cell])));
    return el("div", { class: "settings-import-format" },
      el("p", { class: "settings-hint", text: "第一行为列名，之后每行一句（UTF-8、GBK 或 UTF-16 编码均可）：" }),
      line("列名", template.columns),
      line("示例", template.example));
  }

  function bookView(book) {
    const rows = view.data.lessonRows.filter((row) => row.level === book.level);
    const lessonRows = rows.map((row) => {
      const key = `${row.level}/${row.sublevel}`;
      const caching = view.data.cachingLesson === key;
      const stars = `★ ${row.stars ?? 0}/${MAX_STARS_PER_LESSON} · `;
      const detail = book.local
        ? `${stars}${row.completed ? "已完成" : "未完成"} · 纯本地 · ${book.builtIn && book.recordings ? "内置录音" : "系统朗读"}`
        : `${stars}课文${row.lessonCached ? "已缓存" : "未缓存"} · 音频 ${row.audioCount} 个 / ${cacheSize(row.audioBytes)}`;
      const actions = [];
      if (!book.local) {
        actions.push(el("button", {
          type: "button", class: "settings-button is-small", "data-focus": `cache-${key}`,
          "aria-label": `缓存 ${row.title} 到本地`, disabled: caching,
          text: caching ? "缓存中…" : "缓存到本地",
          onclick: () => send("settings_cache_lesson", { level: row.level, sublevel: row.sublevel }),
        }));
        if (row.lessonCached || row.audioCount > 0) {
          actions.push(el("button", {
            type: "button", class: "settings-button is-small is-quiet", "data-focus": `clear-${key}`,
            "aria-label": `清除 ${row.title} 本地缓存`, disabled: caching, text: "清除",
            onclick: () => send("settings_clear_lesson", { level: row.level, sublevel: row.sublevel }),
          }));
        }
      }
      return el("li", { class: "settings-lesson", "data-lesson": key },
        el("div", { class: "settings-lesson-text" },
          el("span", { class: "settings-lesson-title", text: row.title }),
          el("span", { class: "settings-lesson-detail", text: detail })),
        actions.length ? el("div", { class: "settings-lesson-actions" }, actions) : null);
    });

    return [
      el("div", { class: "settings-book-bar" },
        el("button", {
          type: "button", class: "settings-button is-quiet", "data-focus": "back", text: "← 返回课程",
          onclick: () => { view.openBook = null; render(); },
        }),
        // A built-in book is never deleted: it can only leave the course list.
        book.builtIn
          ? el("button", {
            type: "button", class: "settings-button", "data-focus": "hide",
            text: book.hidden ? "在课程列表中显示" : "在课程列表中隐藏",
            onclick: () => send("settings_set_library_hidden", { bookId: book.bookId, hidden: !book.hidden }),
          })
          : book.local
            ? el("button", {
              type: "button", class: "settings-button is-danger", "data-focus": "delete", text: "删除本地课程",
              onclick: () => send("settings_delete_book", { bookId: book.bookId }),
            })
            : refreshButton()),
      el("div", { class: "settings-book-head" },
        el("span", { class: "settings-card-number", text: book.number }),
        el("div", {},
          el("h2", { text: book.title }),
          el("p", { class: "settings-hint", text: `${book.subtitle} · ${book.lessons} 课 · ★ ${book.stars}/${book.maxStars}` }))),
      rows.length
        ? el("ul", { class: "settings-lessons" }, lessonRows)
        : el("p", { class: "settings-empty", text: "当前书籍暂无课程，请刷新目录后重试。" }),
    ];
  }

  // ---- Preferences tab

  function pressedGroup(label, items, current, choose, extra) {
    return el("div", { class: "settings-choices", role: "group", "aria-label": label },
      items.map((item) => el("button", {
        type: "button", class: "settings-choice", "aria-pressed": String(item.name === current),
        "data-focus": `choice-${item.name}`, "data-value": item.name,
        onclick: () => choose(item),
      }, el("span", { class: "settings-choice-label", text: item.label }),
      extra ? el("span", { class: "settings-choice-detail", text: item.detail }) : null)));
  }

  function chooseSize(item) {
    const previous = view.panelSize;
    view.panelSize = item.name;
    storePanelSize(item.name);
    render();
    invoke("set_panel_size", { size: item.name })
      .then(() => say(`学习条已切换为${item.label}尺寸`))
      .catch(() => {
        view.panelSize = previous;
        storePanelSize(previous);
        render();
        say("学习条尺寸更新失败");
      });
  }

  function shortcutField(which, label) {
    return el("input", {
      class: "settings-shortcut", readonly: true, "aria-label": label, "data-focus": `shortcut-${which}`,
      value: showAccelerator(view[which]),
      onkeydown: (event) => {
        // Every key in the field is taken, Tab included.
        event.preventDefault();
        event.stopPropagation();
        const accelerator = acceleratorFromEvent(event);
        if (accelerator) {
          view[which] = accelerator;
          event.target.value = showAccelerator(accelerator);
        }
      },
    });
  }

  function refreshAutostart() {
    invoke("get_autostart")
      .then((enabled) => {
        if (typeof enabled === "boolean" && enabled !== view.autostart) {
          view.autostart = enabled;
          render();
        }
      })
      .catch((error) => say(String(error)));
  }

  function setAutostart(enabled) {
    view.autostartBusy = true;
    render();
    invoke("set_autostart", { enabled })
      .then((state) => {
        view.autostart = state === true;
        say(view.autostart ? "已开启登录时启动" : "已关闭登录时启动");
      })
      .catch((error) => {
        say(String(error));
        refreshAutostart();
      })
      .finally(() => {
        view.autostartBusy = false;
        render();
      });
  }

  function autostartGroup() {
    return el("div", { class: "settings-group" },
      el("div", { class: "settings-section-head" },
        el("div", {},
          el("h2", { text: "登录时启动" }),
          el("p", { class: "settings-hint", text: "登录桌面后在后台启动，学习条保持隐藏，按快捷键即可呼出" })),
        el("button", {
          type: "button", class: "settings-switch", role: "switch", "aria-label": "登录时启动",
          "aria-checked": String(view.autostart === true), "data-focus": "autostart",
          disabled: view.autostart === null || view.autostartBusy,
          onclick: () => setAutostart(view.autostart !== true),
        }, el("span", { class: "settings-switch-knob", "aria-hidden": "true" }))));
  }

  function refreshBarPreferences() {
    invoke("get_bar_preferences")
      .then((value) => {
        if (value && typeof value === "object") {
          view.bar = value;
          render();
        }
      })
      .catch((error) => say(String(error)));
  }

  function setBarPreference(name, enabled, said) {
    view.barBusy = true;
    render();
    invoke("set_bar_preferences", { [name]: enabled })
      .then((value) => {
        if (value && typeof value === "object") {
          view.bar = value;
        }
        say(said);
      })
      .catch(() => {
        say("学习条偏好保存失败");
        refreshBarPreferences();
      })
      .finally(() => {
        view.barBusy = false;
        render();
      });
  }

  // A switch of the bar's teaching preferences.
  function barSwitch(name, title, hint, onText, offText) {
    const on = Boolean(view.bar && view.bar[name]);
    return el("div", { class: "settings-section-head settings-bar-preference" },
      el("div", {},
        el("h3", { text: title }),
        el("p", { class: "settings-hint", text: hint })),
      el("button", {
        type: "button", class: "settings-switch", role: "switch", "aria-label": title,
        "aria-checked": String(on), "data-focus": `bar-${name}`,
        disabled: view.bar === null || view.barBusy,
        onclick: () => setBarPreference(name, !on, on ? offText : onText),
      }, el("span", { class: "settings-switch-knob", "aria-hidden": "true" })));
  }

  // A choice among a few values of the bar's preferences (the speed, the
  // plays), drawn like the size presets.
  function barChoices(name, title, hint, items, said) {
    const current = view.bar ? view.bar[name] : null;
    return el("div", { class: "settings-bar-preference settings-bar-choice" },
      el("h3", { text: title }),
      el("p", { class: "settings-hint", text: hint }),
      el("div", { class: "settings-choices", role: "group", "aria-label": title },
        items.map((item) => el("button", {
          type: "button", class: "settings-choice", "aria-pressed": String(item.value === current),
          "data-focus": `bar-${name}-${item.value}`, "data-value": String(item.value),
          disabled: view.bar === null || view.barBusy,
          onclick: () => {
            if (item.value !== current) {
              setBarPreference(name, item.value, said(item));
            }
          },
        }, el("span", { class: "settings-choice-label", text: item.label })))));
  }

  const PLAYBACK_RATES = [
    { value: 1, label: "1.0 倍" },
    { value: 0.85, label: "0.85 倍" },
    { value: 0.75, label: "0.75 倍" },
  ];
  const PLAYS_ON_ARRIVAL = [
    { value: 1, label: "1 遍" },
    { value: 2, label: "2 遍" },
    { value: 3, label: "3 遍" },
  ];

  function barGroup() {
    return el("div", { class: "settings-group" },
      el("h2", { text: "练习" }),
      barSwitch("stayOnMiss", "错误时停留",
        "默写、填空答错后，正确答案与你的答案逐词对照，按回车或 1 再继续；关闭则 1.5 秒后自动下一句",
        "答错后将停留到按回车", "答错后将自动下一句"),
      barSwitch("translationInCopy", "抄写时显示中文",
        "抄写时一直显示句子的中文译文；其他环节可按 Ctrl 6 查看",
        "抄写时将一直显示中文", "抄写时不再显示中文"),
      barChoices("playbackRate", "播放速度",
        "听写和听音复习时朗读的速度，音调不变；Ctrl 5 慢放为 0.75 倍",
        PLAYBACK_RATES, (item) => `播放速度已设为 ${item.label}`),
      barChoices("playsOnArrival", "每句播放遍数",
        "句子出现时连续朗读的遍数，每遍之间稍作停顿；Ctrl 2 重听只播一遍",
        PLAYS_ON_ARRIVAL, (item) => `每句将播放 ${item.label}`));
  }

  function refreshRetention() {
    invoke("get_desired_retention")
      .then((value) => {
        if (typeof value === "number" && value !== view.retention) {
          view.retention = value;
          render();
        }
      })
      .catch((error) => say(String(error)));
  }

  // The slider sends each settled value (a release, an arrow key); the
  // controller stores one at a time in order and answers the value in force.
  function setRetention(percent) {
    invoke("set_desired_retention", { value: percent / 100 })
      .then((value) => {
        if (typeof value === "number") {
          view.retention = value;
        }
        if (view.retentionDraft === percent) {
          view.retentionDraft = null;
        }
        render();
      })
      .catch(() => {
        view.retentionDraft = null;
        say("目标记忆率保存失败");
        render();
        refreshRetention();
      });
  }

  function retentionGroup() {
    const known = view.retentionDraft !== null || view.retention !== null;
    const percent = view.retentionDraft ?? (view.retention === null ? 90 : Math.round(view.retention * 100));
    return el("div", { class: "settings-group" },
      // No figure until the controller has said which: never a wrong one.
      el("h2", { text: known ? `目标记忆率 ${percent}%` : "目标记忆率" }),
      el("p", { class: "settings-hint", text: "调高则复习来得更早、更勤，忘得更少；调低则复习更少，但会忘得更多" }),
      el("input", {
        type: "range", min: "80", max: "97", step: "1", value: String(percent),
        class: "settings-slider", "aria-label": "目标记忆率", "aria-valuetext": `${percent}%`,
        "data-focus": "retention", disabled: view.retention === null,
        oninput: (event) => {
          view.retentionDraft = Number(event.target.value);
          render();
        },
        onchange: (event) => setRetention(Number(event.target.value)),
      }));
  }

  function preferencesTab() {
    const opacityText = el("p", {
      class: "settings-hint", text: `长时间阅读建议保持 85% 以上（当前 ${view.opacityPercent}%）`,
    });
    const slider = el("input", {
      type: "range", min: "30", max: "100", step: "5", value: String(view.opacityPercent),
      class: "settings-slider", "aria-label": "学习条透明度", "data-focus": "opacity",
      oninput: (event) => {
        view.opacityPercent = Number(event.target.value);
        storeOpacity(view.opacityPercent / 100);
        render();
      },
    });
    const fixedRow = (name, keys) => el("div", { class: "settings-shortcut-row" },
      el("span", { text: name }), el("kbd", { class: "settings-kbd", text: keys }));
    return [
      el("div", { class: "settings-group" },
        el("h2", { text: "外观" }),
        el("p", { class: "settings-hint", text: "选择学习条与设置页的显示主题" }),
        pressedGroup("显示主题", THEMES, view.theme, (item) => {
          view.theme = item.name;
          storeTheme(item.name);
          render();
        }, false)),
      el("div", { class: "settings-group" },
        el("h2", { text: "学习条大小" }),
        el("p", { class: "settings-hint", text: "字号、行高和横向空间会一起调整；舒适档适合长时间使用" }),
        pressedGroup("学习条大小", SIZES, view.panelSize, chooseSize, true)),
      el("div", { class: "settings-group" },
        el("h2", { text: "学习条透明度" }),
        opacityText,
        slider),
      retentionGroup(),
      autostartGroup(),
      barGroup(),
      el("div", { class: "settings-group" },
        el("div", { class: "settings-section-head" },
          el("div", {},
            el("h2", { text: "快捷键" }),
            el("p", { class: "settings-hint", text: "点击输入框后按下新组合键" })),
          el("button", {
            type: "button", class: "settings-button", "data-focus": "open-panel", text: "显示学习条",
            onclick: () => invoke("open_panel")
              .then(() => say("学习条已显示"))
              .catch(() => say("无法显示学习条，请查看启动终端日志")),
          })),
        shortcutMechanismNote(),
        el("div", { class: "settings-shortcut-row" },
          el("span", { text: "呼出 / 隐藏学习条" }), shortcutField("toggle", "呼出学习条快捷键")),
        el("div", { class: "settings-shortcut-row" },
          el("span", { text: "老板键 · 立即隐藏" }), shortcutField("hide", "隐藏学习条快捷键")),
        fixedRow("面板内关闭", "Esc"),
        fixedRow("打开课程选择", "Ctrl+K"),
        fixedRow("跳过 / 重听 / 结束", "Ctrl+1 / Ctrl+2 / Ctrl+3"),
        el("div", { class: "settings-row-end" },
          el("button", {
            type: "button", class: "settings-button is-primary", "data-focus": "save-shortcuts", text: "保存快捷键",
            onclick: () => invoke("set_shortcuts", { toggle: view.toggle, hide: view.hide })
              .then(() => { view.shortcutMessage = "快捷键已更新并生效"; render(); })
              .catch((error) => { view.shortcutMessage = String(error); render(); }),
          })),
        view.shortcutMessage
          ? el("p", { class: "settings-shortcut-message", role: "status", text: view.shortcutMessage })
          : null),
    ];
  }

  function shortcutMechanismNote() {
    const m = view.shortcutMechanism;
    if (!m || typeof m.summary !== "string") return null;
    return el("div", { class: "settings-shortcut-mechanism", "data-mechanism": String(m.mechanism) },
      el("p", { class: "settings-shortcut-summary", text: m.summary }),
      m.hint ? el("p", { class: "settings-shortcut-hint" }, ...commandSpans(m.hint)) : null);
  }

  // A command in the hint ("praxilune --toggle") is kept on one line, so it
  // reads (and copies) whole.
  function commandSpans(text) {
    return String(text).split(/(praxilune --[a-z]+)/).filter((part) => part !== "")
      .map((part) => /^praxilune --/.test(part)
        ? el("code", { class: "settings-command", text: part })
        : el("span", { text: part }));
  }

  // ---- Account tab

  function accountTab() {
    const data = view.data;
    const keyField = el("input", {
      type: "password", class: "settings-key-field", "aria-label": "Praxilune API key",
      placeholder: `${data.keyPrefix}…`, autocomplete: "off", spellcheck: "false",
      "data-focus": "key", value: view.keyInput,
      oninput: (event) => {
        view.keyInput = event.target.value;
        // A message about the key that was typed goes once that key is edited.
        if (view.message !== "" && view.message === view.data.message && view.data.messageCause === "typedKey") {
          say("");
        }
      },
      onkeydown: (event) => {
        if (event.key === "Enter" && !composingKey(event)) {
          event.preventDefault();
          send("settings_save_key", { value: view.keyInput });
        }
      },
    });
    const link = el("a", {
      class: "settings-link", href: data.keysPageUrl || "#", "data-focus": "keys-page",
      text: "创建 API key\u00a0↗",
      onclick: (event) => {
        event.preventDefault();
        const url = data.keysPageUrl;
        invoke("open_api_keys_page").catch(() => {
          if (!url) {
            say("无法打开 API key 创建页面");
            return;
          }
          // Where new windows are refused (the desktop shell) this opens
          // nothing, so the address goes on the message line to be copied.
          window.open(url, "_blank", "noopener");
          say(`无法打开 API key 创建页面，请复制地址到浏览器打开：${url}`);
        });
      },
    });
    const lastSync = data.lastSyncAt === null || data.lastSyncAt === undefined
      ? "尚未同步" : `上次同步 ${new Date(data.lastSyncAt).toLocaleString("zh-CN", { hour12: false })}`;
    return [
      el("div", { class: "settings-group" },
        el("div", { class: "settings-section-head" },
          el("div", {},
            el("h2", { text: "同步 API key" }),
            el("p", {
              class: `settings-hint${data.keyConfigured ? " is-ok" : ""}`,
              text: data.keyConfigured ? "已配置，成绩将自动同步" : "首次学习前必须配置 API key",
            })),
          link),
        el("div", { class: "settings-key-row" },
          keyField,
          el("button", {
            type: "button", class: "settings-button is-primary", "data-focus": "save-key", text: "保存",
            onclick: () => send("settings_save_key", { value: view.keyInput }),
          }),
          data.keyConfigured
            ? el("button", {
              type: "button", class: "settings-button is-quiet", "data-focus": "clear-key", text: "清除",
              onclick: () => send("settings_clear_key"),
            })
            : null)),
      el("div", { class: "settings-group" },
        el("h2", { text: "学习进度" }),
        el("p", { class: "settings-hint", text: "账号累计最好成绩" }),
        el("div", { class: "settings-total", text: `★ ${data.totalStars}` }),
        el("div", { class: "settings-sync-row" },
          el("span", { class: "settings-last-sync", text: lastSync }),
          el("button", {
            type: "button", class: "settings-button", "data-focus": "sync", text: "立即同步",
            disabled: !data.keyConfigured,
            onclick: () => send("settings_sync"),
          }))),
    ];
  }

  // ---- Events

  // Escape closes an open book while the courses tab is shown.
  window.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && view.activeTab === "courses" && view.openBook) {
      event.preventDefault();
      view.openBook = null;
      render();
    }
  });

  listen("shortcut-mechanism", (mechanism) => {
    view.shortcutMechanism = mechanism;
    render();
  });
  listen("settings-state", (state) => {
    if (!state || typeof state !== "object") {
      return;
    }
    view.data = { ...view.data, ...state };
    if (typeof state.messageId === "number" && state.messageId !== view.seenMessageId) {
      view.seenMessageId = state.messageId;
      view.message = state.message || "";
    }
    if (typeof state.keySaves === "number" && state.keySaves !== view.seenKeySaves) {
      view.seenKeySaves = state.keySaves;
      view.keyInput = "";
    }
    render();
  });

  listen("stats-state", (state) => {
    if (!state || typeof state !== "object") {
      return;
    }
    view.stats = { ...view.stats, ...state };
    if (typeof state.messageId === "number" && state.messageId !== view.seenStatsMessageId) {
      view.seenStatsMessageId = state.messageId;
      view.message = state.message || "";
    }
    render();
  });

  render();

  // The autostart entry may be added or removed outside the app (by hand, by
  // the desktop's own settings): the switch reads it again whenever the
  // window is brought up.
  window.addEventListener("focus", refreshAutostart);
  // The page stays loaded while its window is hidden, and the learner
  // practises meanwhile: the window shown again on the 统计 tab asks for
  // the figures as of now.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && view.activeTab === "stats") {
      send("stats_load");
    }
    if (document.visibilityState === "visible") {
      // What changed while the window was away (the key file, the bar's
      // catalogue) is read again; a message whose cause went goes.
      send("settings_shown");
    }
  });

  // ---- Start: the six tasks, none waiting for another.
  send("settings_mount");
  if (view.activeTab === "stats") {
    send("stats_load");
  }
  refreshAutostart();
  refreshRetention();
  refreshBarPreferences();
  invoke("get_shortcuts")
    .then((pair) => {
      // Fields the learner was editing when the window was last hidden stay.
      if (kept && typeof kept.toggle === "string") {
        return;
      }
      if (pair && typeof pair.toggle === "string" && typeof pair.hide === "string") {
        view.toggle = pair.toggle;
        view.hide = pair.hide;
        render();
      }
    })
    .catch(() => {});
  invoke("get_shortcut_mechanism")
    .then((mechanism) => {
      // An event may have brought a newer state while this was on its way.
      if (!view.shortcutMechanism) {
        view.shortcutMechanism = mechanism;
        render();
      }
    })
    .catch(() => {});
  invoke("get_panel_size")
    .then((size) => {
      if (typeof size === "string") {
        view.panelSize = size;
        storePanelSize(size);
        render();
      }
    })
    .catch(() => {});
}
