// The settings window's 统计 tab in a real browser: the empty state, a full
// record drawn as SVG (calendar cells, lines per stage, the hardest
// sentences), the messages it sends, and screenshots in both themes. The
// controller's side is played by delivering the "stats-state" events it
// would send (the shape statsTabJson writes, docs/pages.md).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchChromium, openPage, outputDir, startStaticServer } from "./harness.mjs";

let browser;
let server;
before(async () => {
  server = await startStaticServer();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const pageProblems = (app) => app.problems.filter((p) => !p.includes("404 (Not Found)"));

const isoDay = (ms) => new Date(ms).toISOString().slice(0, 10);
const DAY = 86400000;

// A full record: the calendar from Monday 2025-07-07 to Thursday 2026-01-01
// (25 weeks and 4 days), practice on most recent days, lines with a gap.
function fullState(overrides = {}) {
  const first = Date.UTC(2025, 6, 7);
  const today = Date.UTC(2026, 0, 1);
  const cells = [];
  const days = [];
  for (let t = first, i = 0; t <= today; t += DAY, i += 1) {
    const practised = i % 3 !== 0 && i > 60;
    const minutes = practised ? (i * 7) % 45 + 0.5 : 0;
    const shade = minutes === 0 ? 0 : minutes < 5 ? 1 : minutes < 15 ? 2 : minutes < 30 ? 3 : 4;
    const cell = { date: isoDay(t), week: Math.floor(i / 7), weekday: i % 7, minutes, sentences: practised ? i % 17 + 1 : 0, shade };
    cells.push(cell);
    if (practised) days.push({ date: cell.date, minutes, sentences: cell.sentences });
  }
  const line = (stage, label, offset) => ({
    stage, label,
    points: [0, 3, 4, 9, 12, 20, 21, 27, 29].map((x, n) => ({
      x, date: isoDay(today - (29 - x) * DAY), wpm: 18 + offset + n * 2.5, accuracy: 0.82 + ((n + offset) % 5) * 0.035,
    })),
  });
  return {
    loaded: true, loading: false, exporting: false, empty: false, message: "", messageId: 0,
    today: { date: "2026-01-01", sentences: 24, minutes: 18.4, wpm: 38.5, accuracy: 0.962 },
    streak: 12, longestStreak: 31,
    days,
    calendar: { weeks: 26, cells },
    lines: {
      days: 30, firstDate: "2025-12-03", lastDate: "2026-01-01", wpmMax: 60,
      stages: [line("copy", "抄写", 12), line("dictation", "默写", 4), line("cloze", "填空", 0)],
    },
    hardest: [
      { sentenceId: "1-3-2", text: "Excuse me, could you tell me the way to the station?", level: "beginner", sublevel: "1-3", lesson: "初级 · 问路", misses: 7 },
      { sentenceId: "2-1-4", text: "I'd like to make an appointment with Dr. \"Lee\", please.", level: "intermediate", sublevel: "2-1", lesson: "", misses: 4 },
      { sentenceId: "s3", text: "Where is the nearest bus stop?", level: "local:travel", sublevel: "l1", lesson: "Travel English · Greetings", misses: 1 },
    ],
    ...overrides,
  };
}

async function openStats(options = {}) {
  const app = await openPage(browser, server, {
    label: "settings",
    viewport: { width: 420, height: 560 },
    ...options,
    answers: { get_shortcuts: { ok: { toggle: "Shift+Alt+B", hide: "Shift+Alt+H" } } },
  });
  app.stats = async (state) => {
    await app.page.evaluate((payload) => window.__praxilune.deliver({ event: "stats-state", target: "settings", payload }), state);
    await app.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
  };
  await app.page.click("#settings-tab-stats");
  return app;
}

describe("statistics tab", () => {
  test("asks for the figures each time it is shown and waits for them", async () => {
    const app = await openStats();
    const { page } = app;
    const loads = async () => (await app.messages()).filter((m) => m.name === "stats_load").length;
    assert.equal(await loads(), 1);
    assert.equal(await page.textContent("[role=tabpanel]"), "正在读取练习记录…");
    await page.click("#settings-tab-courses");
    await page.click("#settings-tab-stats");
    assert.equal(await loads(), 2);
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("an empty record shows the invitation and nothing else", async () => {
    const app = await openStats();
    await app.stats({ loaded: true, empty: true, exporting: false, message: "", messageId: 0, hardest: [], calendar: { weeks: 26, cells: [] } });
    const shown = await app.page.evaluate(() => ({
      text: document.querySelector("[role=tabpanel]").textContent,
      svgs: document.querySelectorAll("[role=tabpanel] svg").length,
    }));
    assert.deepEqual(shown, { text: "还没有练习记录，开始第一课吧", svgs: 0 });
    for (const theme of ["dark", "light"]) {
      await app.page.evaluate((theme) => { document.documentElement.dataset.theme = theme; }, theme);
      await app.page.screenshot({ path: join(outputDir, `settings-stats-empty-${theme}.png`) });
    }
    await app.context.close();
  });

  test("a full record: today, streaks, calendar, lines, hardest sentences, export", async () => {
    const app = await openStats();
    const { page } = app;
    const state = fullState();
    await app.stats(state);
    const drawn = await page.evaluate(() => {
      const panel = document.querySelector("[role=tabpanel]");
      const cells = [...panel.querySelectorAll(".stats-calendar rect")];
      return {
        figures: [...panel.querySelectorAll(".stats-figure")].map((f) => f.textContent),
        streak: panel.querySelector(".stats-streak").textContent,
        cells: cells.length,
        shaded: cells.filter((c) => !c.classList.contains("shade-0")).length,
        lastCell: [cells.at(-1).getAttribute("x"), cells.at(-1).getAttribute("y"), cells.at(-1).querySelector("title").textContent],
        charts: [...panel.querySelectorAll(".stats-chart")].map((chart) =>
          [...chart.querySelectorAll(".stats-series")].map((g) => [g.dataset.stage, g.querySelectorAll("circle").length, g.querySelector("path") !== null])),
        firstPointTip: panel.querySelector(".stats-chart .stats-series circle title").textContent,
        hardest: [...panel.querySelectorAll(".stats-hardest li")].map((li) => li.textContent),
        legend: [...panel.querySelectorAll(".stats-key")].map((k) => k.textContent),
      };
    });
    const practised = state.calendar.cells.filter((c) => c.shade > 0).length;
    const last = state.calendar.cells.at(-1);
    const lastText = `2026-01-01 · ${last.minutes.toFixed(1)} 分钟 · ${last.sentences} 句`;
    assert.deepEqual(drawn, {
      figures: ["24句完成句子", "18.4分钟练习时长", "38.5WPM速度中位数", "96.2%准确率中位数"],
      streak: "连续练习 12 天 · 最长 31 天",
      cells: state.calendar.cells.length,
      shaded: practised,
      lastCell: ["350", "42", lastText],
      charts: [
        [["copy", 9, true], ["dictation", 9, true], ["cloze", 9, true]],
        [["copy", 9, true], ["dictation", 9, true], ["cloze", 9, true]],
      ],
      firstPointTip: "抄写 · 2025-12-03 · 30.0 WPM",
      hardest: [
        "Excuse me, could you tell me the way to the station?初级 · 问路 · 错 7 次",
        "I'd like to make an appointment with Dr. \"Lee\", please.intermediate · 2-1 · 错 4 次",
        "Where is the nearest bus stop?Travel English · Greetings · 错 1 次",
      ],
      legend: ["抄写", "默写", "填空"],
    });
    assert.ok(practised > 50);

    // Hovering a day names it under the map.
    await page.hover('.stats-calendar rect[data-date="2026-01-01"]');
    assert.equal(await page.textContent(".stats-calendar-detail"), lastText);

    // The export button asks the controller; its outcome is the message line.
    await app.clearMessages();
    await page.click('[data-focus="stats-export"]');
    assert.deepEqual((await app.messages()).map((m) => m.name), ["stats_export_choose"]);
    await app.stats({ ...state, exporting: true });
    assert.equal(await page.textContent('[data-focus="stats-export"]'), "导出中…");
    assert.equal(await page.isDisabled('[data-focus="stats-export"]'), true);
    await app.stats({ ...state, exporting: false, message: "导出失败：Permission denied", messageId: 1 });
    assert.equal(await page.textContent(".settings-message"), "导出失败：Permission denied");
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("screenshots of a full record in both themes and every size", async () => {
    for (const theme of ["dark", "light"]) {
      for (const size of ["compact", "comfortable", "large"]) {
        const app = await openStats({ storage: { "praxilune-theme": theme, "praxilune-panel-size": size } });
        const { page } = app;
        await app.stats(fullState());
        await page.hover('.stats-calendar rect[data-date="2025-12-30"]');
        const fits = await page.evaluate(() => {
          const panel = document.querySelector("[role=tabpanel]");
          return [...panel.querySelectorAll("svg.stats-calendar, svg.stats-chart")].every((s) => s.getBoundingClientRect().right <= panel.getBoundingClientRect().right);
        });
        assert.equal(fits, true, `${theme} ${size}`);
        if (size === "comfortable") {
          await page.screenshot({ path: join(outputDir, `settings-stats-${theme}.png`) });
          await page.evaluate(() => { document.querySelector("[role=tabpanel]").scrollTop = 10000; });
          await page.screenshot({ path: join(outputDir, `settings-stats-lines-${theme}.png`) });
        }
        assert.deepEqual(pageProblems(app), []);
        await app.context.close();
      }
    }
  });
});
