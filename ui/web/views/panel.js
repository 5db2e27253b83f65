// The floating panel's view. It draws the frames the panel controller sends
// ("panel-frame": the session's render state plus the toast, the catalogue
// flags, the size preset and the focus request) and forwards the learner's
// keys, typing and clicks as the controller's messages (panel_dispatch,
// panel_hide, panel_retry, panel_open_settings). All practice logic lives in
// the controller; this file only does DOM work.
//
// Typing must stay fast: a keystroke's frame only recolours the overlay
// under the answer field and slides the field; the practice line's elements
// are rebuilt only when the stage, the sentence or the active blank changes.
// The other parts of the bar are rebuilt only when what they show changes.
//
// Command keys: the ⌘ of the menus is Ctrl on Linux (the Super key belongs
// to the desktop); the Meta flag counts too, for keyboards that send it.
// Their key caps name it the way Linux desktops do, in a compact "Ctrl 1".
import { invoke, listen } from "../bridge.js";
import { storePanelSize } from "../appearance.js";
import { ComposedTyping, composingKey } from "./composition.js";

// Keys that only change what other keys mean.
const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "Super", "Hyper", "OS"]);

const STAGE_SHORT = { copy: "抄", dictation: "默", cloze: "填" };
// A Command key's cap: "Ctrl 1", "Ctrl K".
const commandCap = (key) => `Ctrl ${key}`;
// With Command, adds the sentence on screen to the review cards or takes it off.
const REVIEW_MARK_KEY = "4";
// The six characters every API key begins with (the host's build setting).
const KEY_PREFIX = "px_ak_";
const MENU_DIGIT_STATUSES = new Set([
  "onboarding", "practiceMenu", "stageFilterMenu", "rangeModeMenu", "stageIntro", "stageResult", "levelResult",
]);
const SETUP_TITLES = {
  "missing-key": "未配置 API key，无法获取课程数据",
  "invalid-key": "API key 无效或已撤销",
  "read-error": "无法读取本地 API key 配置",
};
const SETUP_NOTES = {
  "invalid-key": "请在当前服务重新创建密钥，并粘贴创建后显示的完整 key",
  "read-error": "请检查 APP 配置目录及 api-key 文件权限",
};

// ---------------------------------------------------------------------------
// Keeping the caret of a long answer field in view.

const CARET_MARGIN = 4;

// The offset in pixels that keeps `caret` out of the last `margin` columns
// of a field `width` pixels wide whose columns are `column` pixels.
export function caretScrollOffset(caret, width, column, margin = CARET_MARGIN) {
  if (!(column > 0) || !(width > 0)) {
    return 0;
  }
  const visible = Math.floor(width / column);
  const excess = caret - (visible - margin) + 1;
  return Math.max(0, excess * column);
}

let measuring = null;

// The available width and the column width of a field, as measured now.
function measureField(field) {
  if (!measuring) {
    measuring = document.createElement("canvas").getContext("2d");
  }
  const width = (field.parentElement || field).clientWidth;
  if (!measuring || width === 0) {
    return null;
  }
  measuring.font = getComputedStyle(field).font;
  return { width, column: measuring.measureText("0").width };
}

function slide(field, overlay, metrics) {
  const caret = field.selectionStart ?? field.value.length;
  const offset = caretScrollOffset(caret, metrics.width, metrics.column);
  const shift = `translateX(${-Math.max(0, offset)}px)`;
  if (field.style.transform !== shift) {
    field.style.transform = shift;
    if (overlay && overlay.classList.contains("overlay")) {
      overlay.style.transform = shift;
    }
  }
}

// Slides `field` and the overlay under it left so that its caret stays
// visible in its parent's width. The column is the measured width of "0" in
// the field's font (the practice line is monospaced).
export function scrollAnswerIntoView(field, overlay = field && field.previousElementSibling) {
  if (!field) {
    return;
  }
  const metrics = measureField(field);
  if (metrics) {
    slide(field, overlay, metrics);
  }
}

// The keystroke path: the widths of a practice line do not change while it
// is shown (a window resize clears them), and measuring them again would
// force a layout on every keystroke.
const fieldMetrics = new WeakMap();
window.addEventListener("resize", () => {
  for (const field of document.querySelectorAll(".answer-field")) {
    fieldMetrics.delete(field);
  }
});

function keepCaretInView(field, overlay) {
  if (field.classList.contains("wrapping")) {
    keepLineInView(field);
    return;
  }
  let metrics = fieldMetrics.get(field);
  if (!metrics) {
    metrics = measureField(field);
    if (!metrics) {
      return;
    }
    fieldMetrics.set(field, metrics);
  }
  slide(field, overlay, metrics);
}

// A wrapping answer (copy: the whole sentence in view, on as many lines as
// it needs) is laid out as a grid: monospaced, every character a place to
// break, spaces kept, so the typed text and the sentence under it wrap at
// the same columns. When the bar has reached its tallest, the lines scroll
// so that the caret's line stays in view.
function keepLineInView(field) {
  const viewport = field.closest(".answer-viewport");
  if (!viewport || viewport.scrollHeight <= viewport.clientHeight) {
    if (viewport && viewport.scrollTop !== 0) {
      viewport.scrollTop = 0;
    }
    return;
  }
  const metrics = measureField(field);
  const lineHeight = parseFloat(getComputedStyle(field).lineHeight);
  if (!metrics || !(lineHeight > 0)) {
    return;
  }
  const perLine = Math.max(1, Math.floor(field.clientWidth / metrics.column));
  const caret = field.selectionStart ?? field.value.length;
  const top = Math.floor(caret / perLine) * lineHeight;
  if (top < viewport.scrollTop) {
    viewport.scrollTop = top;
  } else if (top + lineHeight > viewport.scrollTop + viewport.clientHeight) {
    viewport.scrollTop = top + lineHeight - viewport.clientHeight;
  }
}

// ---------------------------------------------------------------------------
// Motion. Every frame of an animation redraws the view, which the desktop
// draws in software: a decoration that moves all the time costs a sixth of
// a core all day. So the brand's pulse runs a few cycles when the status
// changes, and the dictation wave moves while a playback is on (the frame's
// `voice`), both for a bounded number of cycles, then rest. With the
// desktop's animations turned off (prefers-reduced-motion) nothing moves.

const PULSE_KEYFRAMES = [
  { opacity: 1, easing: "ease-in-out" },
  { opacity: 0.35, easing: "ease-in-out" },
  { opacity: 1 },
];
const PULSE_CYCLE_MS = 2400;
export const PULSE_CYCLES = 3;

const WAVE_KEYFRAMES = [
  { transform: "scaleY(.3)", easing: "ease-in-out" },
  { transform: "scaleY(1)", easing: "ease-in-out" },
  { transform: "scaleY(.3)" },
];
const WAVE_CYCLE_MS = 1000;
const WAVE_STAGGER_MS = 150;
// The wave stops when the voice does: the frame's `voice` goes to 0 at a
// stop and when a recording has played to its end. The cycles only bound a
// voice whose end is not heard (the system voice).
export const WAVE_CYCLES = 6;

const reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
const motionAllowed = () => !(reducedMotion && reducedMotion.matches);

function animate(node, keyframes, options) {
  return motionAllowed() && typeof node.animate === "function" ? node.animate(keyframes, options) : null;
}

// Lets `animation` finish the cycle it is in, then rest.
function endAfterThisCycle(animation) {
  const timing = animation.effect.getComputedTiming();
  const current = Number.isFinite(timing.currentIteration) ? timing.currentIteration : 0;
  animation.effect.updateTiming({ iterations: Math.min(timing.iterations, current + 1) });
}

// ---------------------------------------------------------------------------
// Small DOM helpers.

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (text !== undefined) {
    node.textContent = text;
  }
  return node;
}

function button(className, text, onClick) {
  const node = el("button", className, text);
  node.type = "button";
  node.addEventListener("click", onClick);
  return node;
}

// The voice's wave before a dictation or by-ear review field: four bars
// that move while a playback is on (docs/pages.md).
// The speed the sentence plays at, right after the wave, when it is not the
// recording's own (the slow replay, or the learner's speed in 偏好); kept
// up to date with every frame, as the speed changes without a new line.
function showSpeed(wave, speed) {
  const rate = Number(speed);
  let mark = wave.nextElementSibling && wave.nextElementSibling.classList.contains("speed")
    ? wave.nextElementSibling : null;
  if (!rate || rate === 1) {
    if (mark) {
      mark.remove();
    }
    return;
  }
  if (!mark) {
    mark = el("span", "speed");
    wave.after(mark);
  }
  const text = `${rate}×`;
  if (mark.textContent !== text) {
    mark.textContent = text;
    mark.title = `播放速度 ${text}`;
  }
}

// The look at a miss: the correct sentence over the learner's answer, word
// by word as the controller aligned them. A column per word: the expected
// word above (its letters the answer lacked or changed marked), the given
// one below (its wrong letters marked); a missing word has an empty place
// below, an extra word an empty place above and is struck through.
const MISS_TITLES = { wrong: "写错的词", missing: "漏掉的词", extra: "多出的词" };

function missLetters(marks, wrongClass) {
  return marks.map((mark) => el("span", mark.status === "incorrect" ? wrongClass : "", mark.char));
}

function missView(miss) {
  const view = el("div", "miss");
  view.setAttribute("role", "group");
  view.setAttribute("aria-label", "正确答案与你的答案逐词对照");
  for (const word of miss.words) {
    const column = el("span", `miss-word ${word.fit}`);
    if (MISS_TITLES[word.fit]) {
      column.title = MISS_TITLES[word.fit];
    }
    const expected = el("span", "miss-expected");
    const given = el("span", "miss-given");
    if (word.fit === "wrong") {
      expected.append(...missLetters(word.expectedMarks ?? [], "miss-lacking"));
      given.append(...missLetters(word.givenMarks ?? [], "incorrect"));
    } else {
      // A non-breaking space keeps an empty place one line tall.
      expected.textContent = word.expected || "\u00a0";
      given.textContent = word.given || "\u00a0";
    }
    column.append(expected, given);
    view.append(column);
  }
  return view;
}

function waveMark() {
  const wave = el("span", "wave");
  wave.title = "正在朗读";
  wave.setAttribute("aria-label", "正在朗读");
  wave.setAttribute("role", "img");
  wave.append(el("i"), el("i"), el("i"), el("i"));
  return wave;
}

// The copy stage's field: a text area that wraps like the sentence under it
// (a copied sentence is one line of text: Enter adds nothing to it).
function answerArea(label) {
  const area = el("textarea", "answer-field wrapping");
  area.rows = 1;
  area.setAttribute("aria-label", label);
  area.autocomplete = "off";
  area.setAttribute("autocapitalize", "off");
  area.setAttribute("autocorrect", "off");
  area.spellcheck = false;
  area.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !composingKey(event)) {
      event.preventDefault();
    }
  });
  return area;
}

function answerInput(label) {
  const input = el("input", "answer-field");
  input.type = "text";
  input.setAttribute("aria-label", label);
  input.autocomplete = "off";
  input.setAttribute("autocapitalize", "off");
  input.setAttribute("autocorrect", "off");
  input.spellcheck = false;
  return input;
}

// Brings the overlay's character spans in line with `marks`, touching only
// what changed (a keystroke changes one or two characters).
function paintMarks(overlay, marks) {
  const spans = overlay.children;
  for (let i = 0; i < marks.length; i++) {
    const mark = marks[i];
    let span = spans[i];
    if (!span) {
      span = document.createElement("span");
      overlay.append(span);
    }
    if (span.textContent !== mark.char) {
      span.textContent = mark.char;
    }
    if (span.className !== mark.status) {
      span.className = mark.status;
    }
  }
  while (spans.length > marks.length) {
    overlay.lastChild.remove();
  }
}

const columns = (count) => `max(100%, ${Math.max(count + 4, 1)}ch)`;

const keyCapText = (number) => (number <= 9 ? commandCap(number) : "");

// Opt-in keystroke latency probe for benchmarks, off unless a harness
// defines `window.__praxiluneLatency = {samples: [], emptyHandler}` before
// the page loads: from a key-down to the first animation frame after the
// controller's next frame was drawn, plus one task (so the paint is in).
// With `emptyHandler` the frames are not drawn: the floor of the round trip.
function latencyProbe() {
  const probe = window.__praxiluneLatency;
  if (!probe || !Array.isArray(probe.samples)) {
    return null;
  }
  let start = null;
  window.addEventListener("keydown", () => { start = performance.now(); }, true);
  // One long-lived channel: a channel nobody holds may be collected with
  // its message still queued.
  const channel = new MessageChannel();
  channel.port1.onmessage = (event) => probe.samples.push(performance.now() - event.data);
  probe.channel = channel;
  probe.unmatched = 0; // frames with no key-down before them
  probe.work = [];     // key-down to the frame drawn, before any paint
  probe.frameDrawn = () => {
    if (start === null) {
      probe.unmatched++;
      return;
    }
    const began = start;
    start = null;
    probe.work.push(performance.now() - began);
    requestAnimationFrame(() => channel.port2.postMessage(began));
  };
  return probe;
}

// ---------------------------------------------------------------------------

class PanelView {
  constructor(root) {
    this.root = root;
    this.frame = null;
    this.appliedSize = null;
    this.parts = {};         // signature of what each part last drew
    this.practiceKey = null; // stage / sentence / blank of the practice line
    this.answerField = null;
    this.overlay = null;
    this.typing = null;       // the answer field's typing (composition.js)
    this.answerMarks = [];    // the marks the controller sent for the answer
    this.marksOver = false;   // a preedit is drawn over the marks (copy), not between them
    this.searchField = null;
    this.cleanups = [];
    this.pulse = null;        // the pulse's animation while it runs
    this.pulseDot = null;     // the dot it runs on
    this.pulseStatus = null;  // the status it was started for
    this.wave = null;         // the dictation line's wave, when shown
    this.waveAnimations = [];
    this.waveVoice = 0;       // the playback the wave last moved for

    root.className = "panel-root";
    this.shell = el("div", "shell");
    // The bar is the window's drag handle except its inputs and buttons.
    this.shell.dataset.dragRegion = "";
    this.badge = el("div", "badge-slot");
    this.content = el("div", "content");
    this.menu = el("div", "menu-slot");
    this.meta = el("div", "meta");
    this.metaText = el("span", "meta-text");
    this.figures = el("span", "meta-figures");
    this.figures.hidden = true;
    // Whether the sentence on screen is a review card, and the key that
    // changes it (a button sending that key, for the mouse).
    this.reviewMark = button("review-mark", undefined, () => this.key(REVIEW_MARK_KEY, true));
    this.reviewMark.hidden = true;
    const dot = el("span", "local-dot");
    dot.title = "本地优先";
    this.meta.append(this.figures, this.reviewMark, this.metaText, dot);
    this.toast = el("div", "toast");
    this.toast.setAttribute("role", "status");
    // The sentence's translation, when the controller shows it as a hint.
    this.hint = el("div", "hint-slot");
    this.hint.hidden = true;
    this.shell.append(this.badge, this.content, this.hint, this.menu, this.meta, this.toast);
    this.dropdown = el("div", "dropdown");
    this.dropdown.setAttribute("role", "listbox");
    root.replaceChildren(this.shell, this.dropdown);

    // Until the controller's first frame: the booting look.
    this.draw({
      state: { status: "booting", sentenceIndex: 0, sentenceCount: 0, input: "", menu: [] },
      toast: "", coursesFailed: false, coursesLoading: false, failureReason: "missing-key", panelSize: null, focus: null,
    });

    const onKey = (event) => this.handleWindowKey(event);
    window.addEventListener("keydown", onKey);
    this.cleanups.push(() => window.removeEventListener("keydown", onKey));
    // A modifier pressed alone is taken as handled. The modifiers of a global
    // shortcut reach the bar before the shortcut hides it, and WebKit passes
    // a key the page leaves alone back to the window once the page has seen
    // it: when that comes after the window hid, the pass-back is left
    // pending and swallows the first key the learner types after the next
    // show. A modifier alone does nothing in the page either way.
    const onModifier = (event) => {
      if (MODIFIER_KEYS.has(event.key) && !composingKey(event)) {
        event.preventDefault();
      }
    };
    window.addEventListener("keydown", onModifier, true);
    this.cleanups.push(() => window.removeEventListener("keydown", onModifier, true));
    // While a sentence is answered the menu gives the answer its room: its
    // buttons shrink to their key caps, their labels in tooltips, and show
    // the labels while Ctrl is held (not on a pause: the sentence would wrap
    // anew under the learner's eyes each time).
    const onCommand = (event) => {
      const held = event.type === "keydown" ? event.ctrlKey || event.metaKey || event.key === "Control" || event.key === "Meta"
        : event.type === "keyup" ? (event.ctrlKey || event.metaKey) && event.key !== "Control" && event.key !== "Meta"
          : false;
      if (this.shell.classList.contains("command-held") !== held) {
        this.shell.classList.toggle("command-held", held);
        // The labels take the line's room, or give it back.
        if (this.answerField) {
          fieldMetrics.delete(this.answerField);
        }
      }
    };
    for (const name of ["keydown", "keyup", "blur"]) {
      window.addEventListener(name, onCommand);
    }
    // The bar grows for a sentence on several lines (and a look at a miss):
    // the controller is told how much taller than at rest it is, and sets
    // the window's height (within its bound).
    this.reportedExtra = 0;
    const grown = new ResizeObserver(() => this.reportExtraHeight());
    grown.observe(this.shell);
    this.cleanups.push(() => grown.disconnect());
    this.cleanups.push(() => {
      for (const name of ["keydown", "keyup", "blur"]) {
        window.removeEventListener(name, onCommand);
      }
    });
    if (reducedMotion) {
      const still = () => {
        if (!motionAllowed()) {
          this.stopMotion();
        }
      };
      reducedMotion.addEventListener("change", still);
      this.cleanups.push(() => reducedMotion.removeEventListener("change", still));
    }
    // Hidden mid-composition: the composition is cancelled, so nothing of it
    // is sent or counted later when the input method lets go of it.
    this.cleanups.push(listen("panel-hidden", () => {
      if (this.typing) {
        this.typing.abandon();
      }
    }));
    const probe = latencyProbe();
    this.cleanups.push(listen("panel-frame", (frame) => {
      if (!(probe && probe.emptyHandler)) {
        this.draw(frame);
      }
      if (probe) {
        probe.frameDrawn();
      }
    }));
    this.send("panel_mount");
  }

  destroy() {
    this.stopMotion();
    for (const cleanup of this.cleanups) {
      cleanup();
    }
    this.cleanups = [];
  }

  // Messages to the controller. Failures only matter to the controller, which
  // reports what the learner needs in its next frame.
  send(name, args = {}) {
    return invoke(name, args).catch((error) => console.warn(`${name}: ${error}`));
  }

  dispatch(action) {
    return this.send("panel_dispatch", { action });
  }

  reportExtraHeight() {
    const resting = parseFloat(getComputedStyle(this.shell).minHeight) || 0;
    const extra = Math.max(0, Math.ceil(this.shell.getBoundingClientRect().height - resting));
    if (extra !== this.reportedExtra) {
      this.reportedExtra = extra;
      this.send("panel_bar_extra", { extra });
    }
  }


  key(key, meta = false) {
    return this.dispatch(meta ? { type: "key", key, meta: true } : { type: "key", key });
  }

  // -------------------------------------------------------------------------
  // Keys of the window; the first rule that applies decides.

  handleWindowKey(event) {
    if (composingKey(event) || (this.typing && this.typing.composing)) {
      return; // an input method owns the key (Escape cancels its composition)
    }
    const state = this.frame.state;
    const status = state.status;
    const key = event.key;
    const command = event.ctrlKey || event.metaKey;
    const digit = key.length === 1 && key >= "0" && key <= "9";
    if (this.frame.review) {
      this.handleReviewKey(event, this.frame.review, command, digit);
      return;
    }
    if (key === "Escape") {
      if (status === "courseSelect" && (state.courseSelectView === "courses" || state.lesson)) {
        this.key("Escape");
      } else {
        // Asked for once this key has been handled: a window hidden while
        // WebKit still waits for the page to finish a key event drops the
        // first key after the next show.
        setTimeout(() => this.send("panel_hide"), 0);
      }
      return;
    }
    // Tab never takes the caret away from the answer: the letters typed
    // next would be lost and Enter would press a menu button.
    if (key === "Tab" && this.answerField) {
      event.preventDefault();
      if (document.activeElement !== this.answerField) {
        this.answerField.focus();
      }
      return;
    }
    // A miss that waits for the learner: Enter or 1 goes on.
    if (this.frame.miss && this.frame.miss.stays && !command && (digit || key === "Enter")) {
      event.preventDefault();
      this.key(key);
      return;
    }
    if (status === "courseSelect" && (key === "ArrowDown" || key === "ArrowUp")) {
      event.preventDefault();
      this.key(key);
      return;
    }
    if (status === "courseSelect" && state.courseSelectView !== "courses" && key === "Enter") {
      event.preventDefault();
      this.key("Enter");
      return;
    }
    if (command && (digit || key === "k" || key === "K")) {
      event.preventDefault();
      this.key(key, true);
      return;
    }
    // Alt (or AltGr) with a digit still gives the digit: only Command
    // turns a digit into something other than a menu choice.
    if (!command && digit && MENU_DIGIT_STATUSES.has(status)) {
      event.preventDefault();
      this.key(key);
    }
  }

  // A review run takes Escape (it ends the run), the Command digits, and on
  // its result the plain digits and Enter; typed keys stay in the field.
  handleReviewKey(event, review, command, digit) {
    const key = event.key;
    if (key === "Escape") {
      this.key("Escape");
      return;
    }
    if (command && digit) {
      event.preventDefault();
      this.key(key, true);
      return;
    }
    if (review.phase === "result" && !command && (digit || key === "Enter")) {
      event.preventDefault();
      this.key(key);
    }
  }

  // -------------------------------------------------------------------------
  // Drawing a frame.

  draw(frame) {
    this.frame = frame;
    const state = frame.state;
    const practice = Boolean(state.stage) && state.sentenceCount > 0 &&
      (state.status === "answering" || state.status === "sentenceResult");

    if (frame.panelSize && frame.panelSize.name !== this.appliedSize) {
      this.appliedSize = frame.panelSize.name;
      storePanelSize(frame.panelSize.name);
    }
    const review = frame.review || null;
    this.shell.classList.toggle("practice-state", practice || Boolean(review));
    this.shell.classList.toggle("review-state", Boolean(review));
    this.shell.classList.toggle("typing", !review && state.status === "answering");
    if (review) {
      this.drawReviewBadge(review);
      this.drawReviewContent(review);
      this.drawHint(null);
      this.drawMenu({ status: "review", menu: review.menu });
      this.drawReviewMeta();
    } else {
      this.drawBadge(state, practice);
      this.drawContent(state);
      this.drawHint(frame.hint);
      this.drawMenu(state);
      this.drawMeta(state, practice);
    }
    this.drawFigures(review ? null : frame.attemptFigures);
    this.drawReviewMark(review ? null : frame.reviewMarked);
    this.drawToast(frame.toast);
    this.drawDropdown(frame);
    this.drawMotion(frame);
    // Last, so the line's width is measured with the menu and meta in place.
    if (this.answerField && !this.practiceKey.startsWith("cloze")) {
      keepCaretInView(this.answerField, this.overlay);
    }
    this.applyFocus(frame.focus);
  }

  // Calls `build` only when `signature` differs from what `part` last drew.
  changed(part, signature) {
    if (this.parts[part] === signature) {
      return false;
    }
    this.parts[part] = signature;
    return true;
  }

  // Starts and ends the pulse and the wave (see "Motion" above).
  drawMotion(frame) {
    const status = frame.state.status;
    if (this.pulseDot !== (this.pulse && this.pulse.effect.target) || status !== this.pulseStatus) {
      this.pulseStatus = status;
      if (this.pulse) {
        this.pulse.cancel();
        this.pulse = null;
      }
      if (this.pulseDot) {
        this.pulse = animate(this.pulseDot, PULSE_KEYFRAMES, { duration: PULSE_CYCLE_MS, iterations: PULSE_CYCLES });
      }
    }
    const wave = this.content.contains(this.wave) ? this.wave : null;
    if (this.waveAnimations.length > 0 && this.waveAnimations[0].effect.target.parentElement !== wave) {
      this.waveAnimations.forEach((animation) => animation.cancel());
      this.waveAnimations = [];
    }
    if (wave) {
      showSpeed(wave, frame.speed);
    }
    const voice = Number(frame.voice) || 0;
    if (!voice) {
      this.waveAnimations.forEach(endAfterThisCycle);
    } else if (wave && voice !== this.waveVoice) {
      this.waveAnimations.forEach((animation) => animation.cancel());
      this.waveAnimations = [...wave.children].map((bar, index) => animate(bar, WAVE_KEYFRAMES, {
        duration: WAVE_CYCLE_MS, delay: index * WAVE_STAGGER_MS, iterations: WAVE_CYCLES,
      })).filter(Boolean);
    }
    this.waveVoice = voice;
  }

  // Everything that moves stops where it is drawn at rest.
  stopMotion() {
    if (this.pulse) {
      this.pulse.cancel();
      this.pulse = null;
    }
    this.waveAnimations.forEach((animation) => animation.cancel());
    this.waveAnimations = [];
  }

  drawBadge(state, practice) {
    const count = state.sentenceCount;
    const progress = `${Math.min(state.sentenceIndex + 1, count)}/${count}`;
    if (!this.changed("badge", practice ? `${state.stage} ${progress}` : "brand")) {
      return;
    }
    if (practice) {
      const badge = el("div", "stage-badge");
      badge.append(el("span", "stage-short", STAGE_SHORT[state.stage]), el("span", "stage-progress", progress));
      this.badge.replaceChildren(badge);
      this.pulseDot = null;
    } else {
      const brand = el("div", "brand");
      brand.setAttribute("role", "img");
      brand.setAttribute("aria-label", "Praxilune");
      brand.title = "Praxilune";
      const mark = el("span", "brand-mark", "P");
      this.pulseDot = el("span", "pulse-dot");
      mark.append(this.pulseDot);
      brand.append(mark);
      this.badge.replaceChildren(brand);
    }
  }

  // ---- The review run: the badge "复 n/N", the prompt (the Chinese, or the
  // wave of the voice) before the answer field, the right sentence to retype
  // after a miss, and the result with its grade and when the card returns.

  drawReviewBadge(review) {
    const progress = `${review.position}/${review.total}`;
    if (!this.changed("badge", `review ${progress}`)) {
      return;
    }
    const badge = el("div", "stage-badge review-badge");
    badge.title = "复习";
    badge.append(el("span", "stage-short", review.badge), el("span", "stage-progress", progress));
    this.badge.replaceChildren(badge);
    this.pulseDot = null;
  }

  drawReviewContent(review) {
    const key = `review|${review.cardId}|${review.position}|${review.phase}`;
    this.searchField = null;
    this.parts.content = null;
    if (review.phase === "result") {
      if (key !== this.practiceKey) {
        this.practiceKey = key;
        this.releaseAnswerField();
        this.wave = null;
        const line = el("div", "result-line review-result");
        const missed = review.grade === "again";
        const mark = el("span", `result-mark ${missed ? "incorrect" : "correct"}`, missed ? "\u2715" : "\u2713");
        mark.setAttribute("role", "img");
        mark.setAttribute("aria-label", missed ? "没记住" : "答对了");
        line.append(mark, el("span", "result-answer correct", review.answer ?? ""));
        this.content.replaceChildren(line);
        this.reviewGrade = null;
      }
      const grade = JSON.stringify([review.grade, review.comeBack]);
      if (this.reviewGrade !== grade) {
        this.reviewGrade = grade;
        const line = this.content.firstChild;
        line.querySelectorAll(".review-grade, .review-due").forEach((node) => node.remove());
        line.append(el("span", `review-grade ${review.grade}`, review.gradeLabel ?? ""));
        if (review.comeBack) {
          line.append(el("span", "review-due", review.comeBack));
        }
      }
      return;
    }
    if (key !== this.practiceKey || !this.answerField) {
      this.practiceKey = key;
      this.buildReviewLine(review);
    }
    this.paintAnswer(review.inputMarks ?? []);
  }

  buildReviewLine(review) {
    const retyping = review.phase === "retyping";
    const line = el("div", `practice-line review ${review.mode}${retyping ? " retyping" : ""}`);
    line.append(el("span", "review-mode", review.modeLabel));
    this.wave = null;
    if (retyping) {
      const answer = el("span", "review-answer correct", review.answer ?? "");
      answer.title = review.retypeHint ?? "";
      line.append(answer);
    } else if (review.mode === "translation") {
      const prompt = el("span", "review-prompt", review.prompt);
      prompt.title = review.prompt;
      line.append(prompt);
    } else {
      const wave = waveMark();
      line.append(wave);
      this.wave = wave;
    }
    const field = answerInput(retyping ? "照着正确答案再打一遍" : "复习答案");
    if (retyping && review.retypeHint) {
      field.placeholder = review.retypeHint;
    }
    const overlay = el("div", "overlay");
    const viewport = el("div", "answer-viewport");
    viewport.append(overlay, field);
    line.append(viewport);
    field.value = review.input ?? "";
    this.submitOnEnter(field);
    for (const name of ["keyup", "click", "focus"]) {
      field.addEventListener(name, () => keepCaretInView(field, overlay));
    }
    this.placeAnswerLine(line, field, overlay, false, true);
  }

  // ---- The answer field: what it sends, its marks, and its rebuilding.

  // Enter submits the answer, unless it belongs to a composition (it
  // commits it); a composition's text is sent before the submission.
  submitOnEnter(field) {
    field.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || composingKey(event) || !this.typing || this.typing.field !== field ||
        this.typing.composing) {
        return;
      }
      this.typing.flush();
      this.dispatch({ type: "submit" });
    });
  }

  // Puts `line` with its answer field on screen in place of the old line.
  // An old field's open composition is cancelled first (nothing of it is
  // sent), and the caret moves to the new field at once when the old one
  // had it, so the next key reaches the new sentence whatever the input
  // method did.
  placeAnswerLine(line, field, overlay, over, scrollAfterInput) {
    const hadFocus = this.releaseAnswerField();
    this.answerField = field;
    this.overlay = overlay;
    this.marksOver = over;
    this.answerMarks = [];
    this.typing = new ComposedTyping(field, {
      send: (value, composedKeys) => {
        const action = { type: "input", value };
        if (composedKeys > 0) {
          action.composedKeys = composedKeys;
        }
        const sent = this.dispatch(action);
        if (scrollAfterInput) {
          sent.then(() => requestAnimationFrame(() => {
            if (this.answerField) {
              keepCaretInView(this.answerField, this.overlay);
            }
          }));
        }
      },
      paint: () => {
        if (this.typing && this.typing.field === field) {
          this.paintAnswer(this.answerMarks);
        }
      },
    });
    this.content.replaceChildren(line);
    if (hadFocus) {
      field.focus({ preventScroll: true });
    }
  }

  // Forgets the answer field; says whether it had the caret.
  releaseAnswerField() {
    const field = this.answerField;
    const hadFocus = Boolean(field) && document.activeElement === field;
    if (this.typing) {
      this.typing.abandon();
      this.typing.retire();
    }
    this.typing = null;
    this.answerField = null;
    this.overlay = null;
    this.answerMarks = [];
    return hadFocus;
  }

  // Draws the answer's marks (and an open composition's preedit) under the
  // field, and sizes both to them, except in a cloze slot, which has its own
  // width.
  paintAnswer(marks) {
    this.answerMarks = marks;
    const shown = this.typing ? this.typing.marks(marks, this.marksOver) : marks;
    paintMarks(this.overlay, shown);
    if ((this.practiceKey && this.practiceKey.startsWith("cloze")) || this.answerField.classList.contains("wrapping")) {
      return;
    }
    const width = columns(shown.length);
    if (this.answerField.style.width !== width) {
      this.answerField.style.width = width;
      this.overlay.style.width = width;
    }
  }

  // The mode tag and the badge say it all: the meta stays empty in a run.
  drawReviewMeta() {
    if (this.metaText.textContent !== "") {
      this.metaText.textContent = "";
    }
    if (this.metaText.title !== "") {
      this.metaText.title = "";
    }
  }

  drawContent(state) {
    const status = state.status;
    if (status === "answering") {
      this.drawPracticeLine(state);
      return;
    }
    this.practiceKey = null;
    this.releaseAnswerField();
    if (status === "courseSelect" && state.courseSelectView === "courses") {
      this.drawCoursesHeader(state);
      return;
    }
    this.searchField = null;
    let signature;
    const miss = status === "sentenceResult" && this.frame.miss ? this.frame.miss : null;
    if (status === "sentenceResult") {
      signature = JSON.stringify(["result", state.answer, state.message ?? null, miss && miss.words]);
    } else if (status === "courseSelect") {
      signature = "books";
    } else {
      signature = JSON.stringify(["status", state.lesson && state.lesson.sublevel, state.message,
        state.syncMessage, state.stars]);
    }
    if (!this.changed("content", signature)) {
      return;
    }
    if (status === "sentenceResult") {
      const line = el("div", "result-line");
      const mark = el("span", "result-mark incorrect", "\u2715");
      mark.setAttribute("aria-label", "回答错误");
      mark.setAttribute("role", "img");
      line.append(mark, miss ? missView(miss) : el("span", "result-answer correct", state.answer ?? ""));
      if (state.message) {
        // Why the miss, when the controller can say (a full-width full stop).
        line.append(el("span", "result-note", state.message));
      }
      this.content.replaceChildren(line);
      if (miss) {
        // The first word that went wrong is in view in a long sentence.
        const view = line.querySelector(".miss");
        const first = view && view.querySelector(".miss-word:not(.same)");
        const top = first ? first.offsetTop - view.offsetTop : 0;
        if (first && top + first.offsetHeight > view.clientHeight) {
          view.scrollTop = top;
        }
      }
    } else if (status === "courseSelect") {
      const head = el("div", "select-head");
      head.append(el("span", "keycap", commandCap("K")), el("span", "select-title", "选择书本"),
        el("span", "select-hint", "↑↓ 选择 · 回车进入"));
      this.content.replaceChildren(head);
    } else {
      const line = el("div", "status-line");
      line.append(el("span", "eyebrow", state.lesson ? state.lesson.sublevel : "Praxilune"),
        el("span", "status-message", state.message || "正在准备课程…"));
      if (state.syncMessage) {
        line.append(el("span", "sync-message", state.syncMessage));
      }
      if (state.stars !== undefined && state.stars !== null) {
        const stars = el("span", "stars", "★".repeat(Math.max(0, state.stars)) + "☆".repeat(Math.max(0, 6 - state.stars)));
        stars.setAttribute("aria-label", `${state.stars} 星`);
        line.append(stars);
      }
      this.content.replaceChildren(line);
    }
  }

  drawCoursesHeader(state) {
    const title = state.selectedBookTitle;
    if (this.changed("content", JSON.stringify(["courses", title ?? null])) || !this.searchField) {
      const back = button("back-button", "‹ 书本", () => this.key("Escape"));
      const book = el("span", "book-title", title ?? "");
      book.title = title ?? "";
      const search = el("input", "search-field");
      search.type = "text";
      search.placeholder = "在本书搜索课程…";
      search.setAttribute("aria-label", `在${title || "当前书本"}搜索课程`);
      search.autocomplete = "off";
      search.spellcheck = false;
      search.value = state.query ?? "";
      search.addEventListener("input", () => this.dispatch({ type: "input", value: search.value }));
      search.addEventListener("keydown", (event) => {
        if (event.key === "Enter" && !event.isComposing) {
          this.key("Enter");
        }
      });
      this.searchField = search;
      const head = el("div", "select-head courses");
      head.append(back, book, search);
      this.content.replaceChildren(head);
    }
  }

  // The practice line: rebuilt for a new stage, sentence or blank; otherwise
  // only the overlay's marks and the field's offset change.
  drawPracticeLine(state) {
    const cloze = state.stage === "cloze" && state.cloze ? state.cloze : null;
    const key = `${state.stage}|${state.sentenceIndex}|${cloze ? cloze.activeBlankIndex : ""}`;
    this.parts.content = null;
    this.searchField = null;
    if (key !== this.practiceKey || !this.answerField) {
      this.practiceKey = key;
      this.buildPracticeLine(state, cloze);
    }
    this.paintPracticeLine(state, cloze);
  }

  buildPracticeLine(state, cloze) {
    const line = el("div", `practice-line ${state.stage}`);
    let field;
    let overlay;
    if (cloze) {
      field = answerInput("填空答案");
      overlay = el("div", "overlay");
      cloze.segments.forEach((segment, index) => {
        if (segment.type !== "blank") {
          line.append(el("span", "cloze-text", segment.text));
          return;
        }
        const blank = segment.blank;
        const slot = el("span", "cloze-slot");
        slot.style.width = `${Math.max(4, blank.placeholderLength)}ch`;
        if (index === cloze.activeBlankIndex) {
          slot.classList.add("cloze-active");
          const viewport = el("span", "answer-viewport");
          viewport.append(overlay, field);
          slot.append(viewport);
        } else if (blank.solved) {
          slot.classList.add("cloze-solved");
          slot.append(el("span", "correct", blank.expected));
        } else {
          slot.classList.add("cloze-pending");
          slot.setAttribute("aria-label", "待填写");
        }
        line.append(slot);
      });
      const active = cloze.segments[cloze.activeBlankIndex];
      field.value = active && active.blank ? active.blank.input : "";
      this.submitOnEnter(field);
    } else if (state.stage === "copy") {
      field = answerArea("抄写答案");
      overlay = el("div", "overlay");
      const sheet = el("div", "answer-sheet");
      sheet.append(overlay, field);
      const viewport = el("div", "answer-viewport wrapping");
      viewport.append(sheet);
      line.append(viewport);
      field.value = state.input ?? "";
      const scroll = () => keepLineInView(field);
      for (const name of ["keyup", "click", "focus"]) {
        field.addEventListener(name, scroll);
      }
    } else {
      const label = "默写答案";
      field = answerInput(label);
      overlay = el("div", "overlay");
      const viewport = el("div", "answer-viewport");
      viewport.append(overlay, field);
      if (state.stage === "dictation") {
        const wave = waveMark();
        line.append(wave);
        this.wave = wave;
        this.submitOnEnter(field);
      }
      line.append(viewport);
      field.value = state.input ?? "";
      const scroll = () => keepCaretInView(field, overlay);
      for (const name of ["keyup", "click", "focus"]) {
        field.addEventListener(name, scroll);
      }
    }
    if (!line.contains(this.wave)) {
      this.wave = null;
    }
    this.placeAnswerLine(line, field, overlay, state.stage === "copy", !cloze);
    if (cloze) {
      // The sentence wraps; at the bar's tallest the active blank's line is
      // scrolled into view.
      const slot = line.querySelector(".cloze-active");
      if (slot) {
        const top = slot.offsetTop - line.offsetTop;
        if (top + slot.offsetHeight > line.scrollTop + line.clientHeight || top < line.scrollTop) {
          line.scrollTop = Math.max(0, top);
        }
      }
    }
  }

  paintPracticeLine(state, cloze) {
    this.paintAnswer((cloze || state.stage !== "copy" ? state.inputMarks : state.ghost) ?? []);
  }

  // The translation shown as a hint (null: none), or the word that the
  // sentence has none.
  drawHint(hint) {
    const signature = hint ? JSON.stringify([hint.text, Boolean(hint.missing)]) : "none";
    if (!this.changed("hint", signature)) {
      return;
    }
    this.hint.hidden = !hint;
    this.hint.classList.toggle("missing", Boolean(hint && hint.missing));
    this.hint.textContent = hint ? hint.text : "";
    this.hint.title = hint ? hint.text : "";
    // The hint takes the line's room: the field's width is measured again.
    if (this.answerField) {
      fieldMetrics.delete(this.answerField);
    }
  }

  drawMenu(state) {
    const items = state.menu ?? [];
    const signature = JSON.stringify([items, items.length === 0 && state.status === "sentenceResult"]);
    if (!this.changed("menu", signature)) {
      return;
    }
    if (items.length > 0) {
      const group = el("div", "menu");
      group.setAttribute("role", "group");
      group.setAttribute("aria-label", "快捷操作");
      for (const item of items) {
        const command = item.label.startsWith("⌘");
        const text = command ? item.label.replace(/^⌘\d?\s*/u, "") : item.label;
        const node = button("menu-item", undefined, () => this.key(String(item.number), command));
        node.title = text;
        node.append(el("span", "keycap", command ? commandCap(item.number) : String(item.number)),
          el("span", "menu-label", text));
        group.append(node);
      }
      this.menu.replaceChildren(group);
    } else if (state.status === "sentenceResult") {
      this.menu.replaceChildren(el("span", "menu-hint", "下一句 1.5s"));
    } else {
      this.menu.replaceChildren();
    }
  }

  // The last sentence's speed and accuracy, and on the stage result the
  // stage's median speed: figures the controller computed, drawn as given.
  drawFigures(figures) {
    const parts = [];
    const titles = [];
    if (figures) {
      if (figures.wpm !== null && figures.wpm !== undefined) {
        parts.push(`${figures.wpm} WPM`);
        titles.push("上一句速度");
      }
      if (figures.accuracyPercent !== null && figures.accuracyPercent !== undefined) {
        parts.push(`${figures.accuracyPercent}%`);
        titles.push("准确率");
      }
      if (figures.stageMedianWpm !== null && figures.stageMedianWpm !== undefined) {
        parts.push(`中位 ${figures.stageMedianWpm} WPM`);
        titles.push("本环节中位速度");
      }
    }
    const text = parts.join(" · ");
    if (this.figures.textContent !== text) {
      this.figures.textContent = text;
      this.figures.title = titles.join(" · ");
    }
    this.figures.hidden = text === "";
  }

  // The controller's flag: true or false while a sentence is on screen,
  // null (nothing drawn) otherwise and while it is not known yet.
  drawReviewMark(marked) {
    const shown = marked === true || marked === false;
    const signature = shown ? String(marked) : "none";
    if (!this.changed("reviewMark", signature)) {
      return;
    }
    this.reviewMark.hidden = !shown;
    if (!shown) {
      this.reviewMark.replaceChildren();
      return;
    }
    this.reviewMark.classList.toggle("marked", marked);
    this.reviewMark.setAttribute("aria-pressed", String(marked));
    this.reviewMark.title = `${commandCap(REVIEW_MARK_KEY)}：${marked ? "移出复习" : "加入复习"}`;
    this.reviewMark.replaceChildren(
      el("span", "review-star", marked ? "★" : "☆"),
      el("span", "review-label", marked ? "已加入复习" : "加入复习"),
      el("span", "keycap", commandCap(REVIEW_MARK_KEY)));
  }

  drawMeta(state, practice) {
    let text = "";
    let title = "";
    if (state.status === "courseSelect") {
      text = state.courseSelectView === "courses" ? `${(state.courses ?? []).length} 课` : `${(state.books ?? []).length} 本`;
    } else if (!practice && state.stage && state.sentenceCount > 0) {
      const count = state.sentenceCount;
      text = `${STAGE_SHORT[state.stage]} ${Math.min(state.sentenceIndex + 1, count)}/${count}`;
      title = "当前环节 · 句子进度";
    }
    if (this.metaText.textContent !== text) {
      this.metaText.textContent = text;
    }
    if (this.metaText.title !== title) {
      this.metaText.title = title;
    }
  }

  drawToast(text) {
    const shown = text || "";
    if (this.toast.textContent !== shown) {
      this.toast.textContent = shown;
    }
    this.toast.hidden = shown === "";
    // The toast has a strip of its own under the bar's line (the bar grows,
    // and the window with it), so it never covers the menu.
    this.shell.classList.toggle("toasting", shown !== "");
  }

  drawDropdown(frame) {
    const state = frame.state;
    if (state.status !== "courseSelect") {
      if (this.changed("dropdown", "none")) {
        this.dropdown.replaceChildren();
        this.dropdown.hidden = true;
      }
      return;
    }
    const books = state.courseSelectView !== "courses";
    const title = state.selectedBookTitle || "当前书本";
    const rows = books ? state.books ?? [] : state.courses ?? [];
    const signature = JSON.stringify([books, rows, state.highlight, title, frame.coursesFailed,
      frame.coursesLoading, frame.failureReason]);
    if (!this.changed("dropdown", signature)) {
      return;
    }
    this.dropdown.hidden = false;
    this.dropdown.setAttribute("aria-label", books ? "书本列表" : `${title}课程列表`);
    const children = [];
    if (books && rows.length === 0 && frame.coursesFailed) {
      children.push(this.setupHint(frame));
    } else if (rows.length === 0) {
      children.push(el("div", "empty-line", books ? "还没有可选书本" : "本书中没有匹配课程"));
    } else {
      rows.forEach((row, index) => {
        const node = el("div", "row");
        node.setAttribute("role", "option");
        const active = index === state.highlight;
        node.setAttribute("aria-selected", String(active));
        if (active) {
          node.classList.add("active");
        }
        node.append(el("span", "keycap", keyCapText(row.number)));
        if (books) {
          node.append(el("span", "row-title", row.title), el("span", "row-count", `${row.courseCount} 课\u00a0›`));
          node.addEventListener("click", () => this.dispatch({ type: "selectBook", number: row.number }));
        } else {
          node.append(el("span", "row-title", row.displayTitle));
          if (row.unlocked) {
            node.append(el("span", "row-stars", `★ ${row.stars ?? 0}/6`));
          } else {
            node.classList.add("locked");
            node.append(el("span", "row-locked", "未解锁"));
          }
          node.addEventListener("click", () => this.dispatch({ type: "selectCourse", number: row.number }));
        }
        children.push(node);
      });
    }
    this.dropdown.replaceChildren(...children);
    const active = this.dropdown.querySelector(".row.active");
    if (active) {
      active.scrollIntoView({ block: "nearest" });
    }
  }

  setupHint(frame) {
    const reason = frame.failureReason;
    const hint = el("div", "setup-hint");
    const title = frame.coursesLoading ? "正在获取课程…" : SETUP_TITLES[reason] || "无法连接课程服务";
    hint.append(el("div", "setup-title", title));
    const actions = el("div", "setup-actions");
    const settings = button("setup-settings primary", "打开设置", () => this.send("panel_open_settings"));
    const retry = button("setup-retry", "重试", () => this.send("panel_retry"));
    retry.disabled = frame.coursesLoading;
    actions.append(settings, retry);
    hint.append(actions);
    const note = SETUP_NOTES[reason] || `在设置中保存当前服务生成的 API key（${KEY_PREFIX}…）后点击重试`;
    hint.append(el("div", "setup-note", note));
    return hint;
  }

  applyFocus(focus) {
    if (focus !== "answer" && focus !== "search") {
      return;
    }
    requestAnimationFrame(() => {
      const target = focus === "answer" ? this.answerField : this.searchField;
      if (target && target.isConnected && document.activeElement !== target) {
        target.focus({ preventScroll: true });
      }
    });
  }
}

export function mountPanel(root) {
  return new PanelView(root);
}
