// Appearance preferences shared by both pages: the panel size preset, the
// colour theme and the panel opacity.
//
// Each preference lives in the pages' shared local storage, is marked on the
// root element so that style.css picks its values, is announced inside the
// page with a page event when this page changes it, and follows writes made
// by the other page through the storage notification.
//
//   preference  storage key                 root marking                 page event (detail)
//   size        "praxilune-panel-size"      data-panel-size="<name>"     "praxilune-panel-size-change" (name)
//   theme       "praxilune-theme"           data-theme="light"|"dark"    "praxilune-theme-change" (theme)
//   opacity     "praxilune-panel-opacity"   style --panel-alpha: <n>     "praxilune-opacity-change" (number)
//
// API (all synchronous; none throws, an unusable storage reads as empty and
// a failed write still marks the page):
//   initAppearance()             theme, opacity, then size: mark the stored
//                                values and install the listeners; call it
//                                before building a view. Gives
//                                {theme, opacity, panelSize}.
//   PANEL_SIZES                  the preset table {name: {width, height, rowHeight}}
//   normalizePanelSize(name)     name if it is a preset, else "comfortable"
//   panelSizePreset(name)        {name, width, height, rowHeight} of the normalised name
//   readPanelSize() / markPanelSize(name) / storePanelSize(name)
//   readTheme() / markTheme(theme) / storeTheme(theme)
//   clampOpacity(value) / readOpacity() / markOpacity(value) / storeOpacity(value)
//   initTheme() / initOpacity() / initPanelSize()   the three steps of initAppearance
//   SIZE_KEY, THEME_KEY, OPACITY_KEY, SIZE_EVENT, THEME_EVENT, OPACITY_EVENT
//
// store* writes the storage, marks the page, then sends its page event on
// this window; listen to the event (window.addEventListener) to react to a
// change made elsewhere in the same page. The other page hears the change
// through its storage listener, which only marks.

export const SIZE_KEY = "praxilune-panel-size";
export const THEME_KEY = "praxilune-theme";
export const OPACITY_KEY = "praxilune-panel-opacity";
export const SIZE_EVENT = "praxilune-panel-size-change";
export const THEME_EVENT = "praxilune-theme-change";
export const OPACITY_EVENT = "praxilune-opacity-change";

// Logical pixels; width and height equal the host's table of window sizes,
// rowHeight is one row of the panel's course list.
export const PANEL_SIZES = Object.freeze({
  compact: Object.freeze({ width: 640, height: 48, rowHeight: 32 }),
  comfortable: Object.freeze({ width: 760, height: 60, rowHeight: 36 }),
  large: Object.freeze({ width: 900, height: 72, rowHeight: 40 }),
});

const DEFAULT_SIZE = "comfortable";
const DEFAULT_OPACITY = 0.88;
const MIN_OPACITY = 0.3;
const MAX_OPACITY = 1;

const root = () => document.documentElement;

// Local storage can be unavailable (a browser with storage disabled); the
// preferences then behave as if nothing were stored.
function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The page still shows the choice; it is only not remembered.
  }
}

function announce(name, detail) {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

// One set of listeners per preference, however often init runs.
const installed = new Set();

function installListeners(key, eventName, onStored, onEvent) {
  if (installed.has(key)) {
    return;
  }
  installed.add(key);
  window.addEventListener("storage", (event) => {
    if (event.key === key) {
      onStored(event.newValue);
    }
  });
  window.addEventListener(eventName, (event) => onEvent(event.detail));
}

// ---------------------------------------------------------------------------
// Size preset

export function normalizePanelSize(name) {
  return typeof name === "string" && Object.hasOwn(PANEL_SIZES, name) ? name : DEFAULT_SIZE;
}

export function panelSizePreset(name) {
  const normal = normalizePanelSize(name);
  return { name: normal, ...PANEL_SIZES[normal] };
}

export function readPanelSize() {
  return normalizePanelSize(readStored(SIZE_KEY));
}

export function markPanelSize(name) {
  root().setAttribute("data-panel-size", name);
}

export function storePanelSize(name) {
  writeStored(SIZE_KEY, name);
  markPanelSize(name);
  announce(SIZE_EVENT, name);
}

export function initPanelSize() {
  const name = readPanelSize();
  markPanelSize(name);
  installListeners(SIZE_KEY, SIZE_EVENT,
    (value) => markPanelSize(normalizePanelSize(value)),
    (detail) => markPanelSize(detail));
  return name;
}

// ---------------------------------------------------------------------------
// Theme

const isTheme = (value) => value === "light" || value === "dark";

export function readTheme() {
  const stored = readStored(THEME_KEY);
  if (isTheme(stored)) {
    return stored;
  }
  const light = window.matchMedia && window.matchMedia("(prefers-color-scheme: light)").matches;
  return light ? "light" : "dark";
}

export function markTheme(theme) {
  root().setAttribute("data-theme", theme);
}

export function storeTheme(theme) {
  writeStored(THEME_KEY, theme);
  markTheme(theme);
  announce(THEME_EVENT, theme);
}

export function initTheme() {
  const theme = readTheme();
  markTheme(theme);
  installListeners(THEME_KEY, THEME_EVENT,
    (value) => {
      if (isTheme(value)) {
        markTheme(value);
      }
    },
    (detail) => markTheme(detail));
  return theme;
}

// ---------------------------------------------------------------------------
// Opacity

export function clampOpacity(value) {
  const number = typeof value === "number" ? value : Number(value);
  if (Number.isNaN(number)) {
    return DEFAULT_OPACITY;
  }
  return Math.min(MAX_OPACITY, Math.max(MIN_OPACITY, number));
}

// A stored "0" (or anything that is not a number) means "never set": 0.88,
// not the lower bound.
export function readOpacity() {
  const number = Number(readStored(OPACITY_KEY) ?? NaN);
  return number === 0 || Number.isNaN(number) ? DEFAULT_OPACITY : clampOpacity(number);
}

export function markOpacity(value) {
  root().style.setProperty("--panel-alpha", String(clampOpacity(value)));
}

export function storeOpacity(value) {
  const clamped = clampOpacity(value);
  writeStored(OPACITY_KEY, String(clamped));
  markOpacity(clamped);
  announce(OPACITY_EVENT, clamped);
}

export function initOpacity() {
  const value = readOpacity();
  markOpacity(value);
  installListeners(OPACITY_KEY, OPACITY_EVENT,
    (stored) => {
      if (stored !== null && stored !== "") {
        markOpacity(clampOpacity(Number(stored)));
      }
    },
    (detail) => markOpacity(detail));
  return value;
}

// ---------------------------------------------------------------------------

export function initAppearance() {
  const theme = initTheme();
  const opacity = initOpacity();
  const panelSize = initPanelSize();
  return { theme, opacity, panelSize };
}
