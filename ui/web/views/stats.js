// The settings window's 统计 tab: draws the figures the stats controller
// (C++) sends as "stats-state". Every figure, the calendar's cells, the
// lines' points and the review bars' heights come computed; this only lays
// them out as SVG.

const SVG = "http://www.w3.org/2000/svg";

// An SVG element with attributes and children.
function svg(tag, attributes = {}, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value !== undefined && value !== null && value !== false) {
      node.setAttribute(name, String(value));
    }
  }
  for (const child of children.flat(Infinity)) {
    if (child !== null && child !== undefined && child !== false) {
      node.append(child);
    }
  }
  return node;
}

const tip = (text) => svg("title", {}, text);

export const shownWpm = (wpm) => (wpm === null || wpm === undefined ? "—" : `${Number(wpm).toFixed(1)}`);
export const shownAccuracy = (accuracy) =>
  (accuracy === null || accuracy === undefined ? "—" : `${(Number(accuracy) * 100).toFixed(1)}%`);
const shownMinutes = (minutes) => `${Number(minutes || 0).toFixed(1)}`;

export function dayText(cell) {
  return `${cell.date} · ${shownMinutes(cell.minutes)} 分钟 · ${cell.sentences} 句`;
}

// ---- Calendar: 26 columns of weeks, Monday at the top.

const CELL = 11;
const GAP = 3;

function calendar(el, data) {
  const cells = data.calendar?.cells ?? [];
  const weeks = data.calendar?.weeks ?? 26;
  const width = weeks * (CELL + GAP) - GAP;
  const height = 7 * (CELL + GAP) - GAP;
  const detail = el("p", { class: "settings-hint stats-calendar-detail", text: "将指针停在某一天上查看当天的练习" });
  const map = svg("svg", {
    class: "stats-calendar", viewBox: `0 0 ${width} ${height}`, width, height, role: "img",
    "aria-label": "近 26 周练习日历",
  }, cells.map((cell) => svg("rect", {
    class: `stats-cell shade-${cell.shade}`, x: cell.week * (CELL + GAP), y: cell.weekday * (CELL + GAP),
    width: CELL, height: CELL, rx: 2, "data-date": cell.date, "data-tip": dayText(cell),
  }, tip(dayText(cell)))));
  // The line under the map names the day under the pointer.
  map.addEventListener("mouseover", (event) => {
    const text = event.target?.getAttribute?.("data-tip");
    const line = document.querySelector(".stats-calendar-detail");
    if (text && line) {
      line.textContent = text;
    }
  });
  const legend = el("div", { class: "stats-legend", "aria-hidden": "true" },
    el("span", { text: "少" }),
    [0, 1, 2, 3, 4].map((shade) => svg("svg", { width: CELL, height: CELL, class: "stats-legend-cell" },
      svg("rect", { class: `stats-cell shade-${shade}`, width: CELL, height: CELL, rx: 2 }))),
    el("span", { text: "多" }));
  return [map, el("div", { class: "stats-calendar-foot" }, detail, legend)];
}

// ---- Lines: one chart for WPM, one for accuracy; x is the day's place
// on the 30-day axis the controller gives.

const CHART_WIDTH = 384;
const CHART_HEIGHT = 96;
const PAD = { left: 30, right: 8, top: 8, bottom: 16 };

function chart(lines, { label, max, value, shown, ticks }) {
  const days = lines.days ?? 30;
  const innerW = CHART_WIDTH - PAD.left - PAD.right;
  const innerH = CHART_HEIGHT - PAD.top - PAD.bottom;
  const xOf = (x) => PAD.left + (days <= 1 ? innerW : (x / (days - 1)) * innerW);
  const yOf = (v) => PAD.top + innerH - (Math.min(v, max) / max) * innerH;
  const grid = ticks.map((t) => [
    svg("line", { class: "stats-grid", x1: PAD.left, x2: CHART_WIDTH - PAD.right, y1: yOf(t.value), y2: yOf(t.value) }),
    svg("text", { class: "stats-axis", x: PAD.left - 4, y: yOf(t.value) + 3, "text-anchor": "end" }, t.text),
  ]);
  const axis = [
    svg("text", { class: "stats-axis", x: PAD.left, y: CHART_HEIGHT - 3 }, (lines.firstDate ?? "").slice(5)),
    svg("text", { class: "stats-axis", x: CHART_WIDTH - PAD.right, y: CHART_HEIGHT - 3, "text-anchor": "end" },
      (lines.lastDate ?? "").slice(5)),
  ];
  const series = (lines.stages ?? []).map((stage) => {
    const points = stage.points.filter((p) => value(p) !== null && value(p) !== undefined);
    const path = points.map((p, i) => `${i === 0 ? "M" : "L"}${xOf(p.x).toFixed(1)},${yOf(value(p)).toFixed(1)}`).join(" ");
    return svg("g", { class: `stats-series stage-${stage.stage}`, "data-stage": stage.stage },
      points.length > 1 ? svg("path", { class: "stats-line", d: path }) : null,
      points.map((p) => svg("circle", { class: "stats-point", cx: xOf(p.x), cy: yOf(value(p)), r: 3 },
        tip(`${stage.label} · ${p.date} · ${shown(value(p))}`))));
  });
  return svg("svg", {
    class: "stats-chart", viewBox: `0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`, width: CHART_WIDTH, height: CHART_HEIGHT,
    role: "img", "aria-label": label,
  }, grid, axis, series);
}

function charts(el, data) {
  const lines = data.lines ?? { stages: [] };
  const wpmMax = lines.wpmMax || 20;
  const legend = el("div", { class: "stats-series-legend" },
    (lines.stages ?? []).map((stage) => el("span", { class: `stats-key stage-${stage.stage}`, text: stage.label })));
  return [
    legend,
    el("p", { class: "settings-hint", text: "速度（WPM）" }),
    chart(lines, {
      label: "近 30 天各阶段速度", max: wpmMax, value: (p) => p.wpm, shown: (v) => `${shownWpm(v)} WPM`,
      ticks: [0, wpmMax / 2, wpmMax].map((v) => ({ value: v, text: String(v) })),
    }),
    el("p", { class: "settings-hint", text: "准确率" }),
    chart(lines, {
      label: "近 30 天各阶段准确率", max: 1, value: (p) => p.accuracy, shown: shownAccuracy,
      ticks: [0, 0.5, 1].map((v) => ({ value: v, text: `${v * 100}%` })),
    }),
  ];
}

// ---- Review cards: the day's counts and a bar per day of the next seven,
// each bar's height and weekday as the controller gives them.

const BAR_WIDTH = 384;
const BAR_HEIGHT = 78;
const BAR_TOP = 14;     // room for the count above the tallest bar
const BAR_BOTTOM = 30;  // the weekday and the date under each bar

function reviewBars(days) {
  const slot = BAR_WIDTH / Math.max(days.length, 1);
  const inner = BAR_HEIGHT - BAR_TOP - BAR_BOTTOM;
  return svg("svg", {
    class: "stats-review-bars", viewBox: `0 0 ${BAR_WIDTH} ${BAR_HEIGHT}`, width: BAR_WIDTH, height: BAR_HEIGHT,
    role: "img", "aria-label": "未来 7 天每天到期的卡片",
  }, days.map((day, i) => {
    const height = Math.max(Number(day.scale) || 0, 0) * inner;
    const x = i * slot + slot * 0.2;
    const base = BAR_TOP + inner;
    const text = `${day.date} ${day.weekday} · ${day.due} 张到期`;
    return svg("g", { class: "stats-review-day", "data-date": day.date },
      svg("rect", { class: "stats-review-track", x, y: BAR_TOP, width: slot * 0.6, height: inner, rx: 3 }),
      svg("rect", { class: "stats-review-bar", x, y: base - height, width: slot * 0.6, height, rx: 3 }, tip(text)),
      svg("text", { class: "stats-review-count", x: x + slot * 0.3, y: base - height - 3, "text-anchor": "middle" }, String(day.due)),
      svg("text", { class: "stats-axis", x: x + slot * 0.3, y: base + 12, "text-anchor": "middle" }, day.weekday),
      svg("text", { class: "stats-axis", x: x + slot * 0.3, y: base + 24, "text-anchor": "middle" }, String(day.date).slice(5)));
  }));
}

function reviewGroup(el, review, figure) {
  if (!review) {
    return null;
  }
  if (!review.total) {
    return el("div", { class: "settings-group stats-review" },
      el("h2", { text: "复习卡片" }),
      el("p", { class: "settings-hint stats-review-empty", text: "还没有复习卡片：听写或填空中答错、跳过的句子会自动加入复习" }));
  }
  return el("div", { class: "settings-group stats-review" },
    el("h2", { text: "复习卡片" }),
    el("div", { class: "stats-figures" },
      figure(String(review.dueToday), "张", "今天到期"),
      figure(String(review.learning), "张", "学习中"),
      figure(String(review.review), "张", "复习中"),
      figure(String(review.total), "张", "全部卡片")),
    el("p", { class: "settings-hint", text: "未来 7 天到期" }),
    reviewBars(review.days ?? []));
}

// ---- The tab

export function statsTab(el, data, send) {
  const exportButton = el("button", {
    type: "button", class: "settings-button", "data-focus": "stats-export",
    disabled: Boolean(data.exporting), text: data.exporting ? "导出中…" : "导出练习记录",
    onclick: () => send("stats_export_choose"),
  });
  if (!data.loaded) {
    return [el("div", { class: "settings-group" }, el("p", { class: "settings-hint", text: "正在读取练习记录…" }))];
  }
  const figure = (value, unit, name) => el("div", { class: "stats-figure" },
    el("div", { class: "stats-figure-value" }, el("span", { text: value }), unit ? el("small", { text: unit }) : null),
    el("div", { class: "stats-figure-name", text: name }));
  if (data.empty) {
    // Cards can outlive the record's attempts only rarely; shown when they do.
    return [el("div", { class: "settings-group stats-empty" },
      el("p", { class: "stats-empty-text", text: "还没有练习记录，开始第一课吧" })),
    data.review?.total ? reviewGroup(el, data.review, figure) : null].filter(Boolean);
  }
  const today = data.today ?? {};
  const hardest = data.hardest ?? [];
  return [
    el("div", { class: "settings-group" },
      el("div", { class: "settings-section-head" },
        el("h2", { text: "今天" }),
        exportButton),
      el("div", { class: "stats-figures" },
        figure(String(today.sentences ?? 0), "句", "完成句子"),
        figure(shownMinutes(today.minutes), "分钟", "练习时长"),
        figure(shownWpm(today.wpm), "WPM", "速度中位数"),
        figure(shownAccuracy(today.accuracy), "", "准确率中位数")),
      el("p", { class: "stats-streak", text: `连续练习 ${data.streak ?? 0} 天 · 最长 ${data.longestStreak ?? 0} 天` })),
    reviewGroup(el, data.review, figure),
    el("div", { class: "settings-group" },
      el("h2", { text: "近 26 周" }),
      calendar(el, data)),
    el("div", { class: "settings-group" },
      el("h2", { text: "近 30 天速度与准确率" }),
      charts(el, data)),
    el("div", { class: "settings-group" },
      el("h2", { text: "最常出错的句子" }),
      hardest.length === 0
        ? el("p", { class: "settings-hint", text: "还没有答错或跳过的句子" })
        : el("ol", { class: "stats-hardest" }, hardest.map((h) => el("li", {},
          el("div", { class: "stats-hardest-text", text: h.text }),
          el("div", { class: "settings-hint" },
            `${h.lesson || `${h.level} · ${h.sublevel}`} · 错 ${h.misses} 次`))))),
  ].filter(Boolean);  // the panel takes elements only: a state without review cards draws none
}
