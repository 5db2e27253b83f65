// The settings window's 统计 tab in a real browser: the empty state, a full
// record drawn as SVG (calendar cells, lines per stage, the hardest
// sentences, the review cards' days), the messages it sends, and
// screenshots in both themes. The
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
    // The window hidden and shown again, as WebKit tells a page whose
    // window was unmapped and mapped.
    const visibility = (state) => page.evaluate((state) => {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }, state);
    const steps = [
      { name: "another tab and back", loads: 1, act: async () => {
        await page.click("#settings-tab-courses");
        await page.click("#settings-tab-stats");
      } },
      { name: "the tab clicked again while shown", loads: 1, act: () => page.click("#settings-tab-stats") },
      { name: "the window hidden", loads: 0, act: () => visibility("hidden") },
      { name: "the window shown again on the tab", loads: 1, act: () => visibility("visible") },
      { name: "the window hidden and shown on another tab", loads: 0, act: async () => {
        await page.click("#settings-tab-courses");
        await visibility("hidden");
        await visibility("visible");
      } },
    ];
    for (const { name, loads: added, act } of steps) {
      const before = await loads();
      await act();
      assert.equal(await loads(), before + added, name);
    }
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

  test("review cards: the day's counts, a bar per day of the next seven, the empty state", async () => {
    const days = [3, 0, 12, 6, 0, 0, 1].map((due, i) => ({
      date: isoDay(Date.UTC(2026, 0, 2 + i)), due, weekday: ["周五", "周六", "周日", "周一", "周二", "周三", "周四"][i], scale: due / 12,
    }));
    const review = { dueToday: 5, learning: 2, review: 9, total: 14, days };
    for (const theme of ["dark", "light"]) {
      for (const size of ["compact", "comfortable", "large"]) {
        const app = await openStats({ storage: { "praxilune-theme": theme, "praxilune-panel-size": size } });
        const { page } = app;
        await app.stats(fullState({ review }));
        const drawn = await page.evaluate(() => {
          const group = document.querySelector(".stats-review");
          const panel = document.querySelector("[role=tabpanel]");
          const bars = [...group.querySelectorAll(".stats-review-day")];
          return {
            heading: group.querySelector("h2").textContent,
            figures: [...group.querySelectorAll(".stats-figure")].map((f) => f.textContent),
            bars: bars.map((g) => [g.dataset.date, Number(g.querySelector(".stats-review-bar").getAttribute("height")).toFixed(1),
              g.querySelector(".stats-review-count").textContent, g.querySelector("title").textContent]),
            labels: bars.map((g) => [...g.querySelectorAll(".stats-axis")].map((t) => t.textContent).join(" ")),
            fits: group.querySelector("svg").getBoundingClientRect().right <= panel.getBoundingClientRect().right,
            afterToday: group.previousElementSibling.querySelector("h2").textContent,
          };
        });
        assert.deepEqual(drawn, {
          heading: "复习卡片",
          figures: ["5张今天到期", "2张学习中", "9张复习中", "14张全部卡片"],
          // The tallest bar fills the 34 units between the counts and the labels.
          bars: [
            ["2026-01-02", "8.5", "3", "2026-01-02 周五 · 3 张到期"], ["2026-01-03", "0.0", "0", "2026-01-03 周六 · 0 张到期"],
            ["2026-01-04", "34.0", "12", "2026-01-04 周日 · 12 张到期"], ["2026-01-05", "17.0", "6", "2026-01-05 周一 · 6 张到期"],
            ["2026-01-06", "0.0", "0", "2026-01-06 周二 · 0 张到期"], ["2026-01-07", "0.0", "0", "2026-01-07 周三 · 0 张到期"],
            ["2026-01-08", "2.8", "1", "2026-01-08 周四 · 1 张到期"],
          ],
          labels: ["周五 01-02", "周六 01-03", "周日 01-04", "周一 01-05", "周二 01-06", "周三 01-07", "周四 01-08"],
          fits: true,
          afterToday: "今天",
        }, `${theme} ${size}`);
        if (size === "comfortable") {
          await page.evaluate(() => document.querySelector(".stats-review").scrollIntoView());
          await page.screenshot({ path: join(outputDir, `settings-stats-review-${theme}.png`) });
          // No cards yet: one line says where they come from, and nothing is drawn.
          await app.stats(fullState({ review: { dueToday: 0, learning: 0, review: 0, total: 0, days: days.map((d) => ({ ...d, due: 0, scale: 0 })) } }));
          const empty = await page.evaluate(() => {
            const group = document.querySelector(".stats-review");
            return [group.textContent, group.querySelectorAll("svg, .stats-figure").length];
          });
          assert.deepEqual(empty, ["复习卡片还没有复习卡片：听写或填空中答错、跳过的句子会自动加入复习", 0]);
          await page.evaluate(() => document.querySelector(".stats-review").scrollIntoView());
          await page.screenshot({ path: join(outputDir, `settings-stats-review-empty-${theme}.png`) });
          // Cards without a practice record (a record emptied while cards stayed) are still shown.
          await app.stats({ loaded: true, empty: true, exporting: false, message: "", messageId: 0, hardest: [], review });
          assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("[role=tabpanel] h2, .stats-empty-text")].map((n) => n.textContent)),
            ["还没有练习记录，开始第一课吧", "复习卡片"]);
        }
        assert.deepEqual(pageProblems(app), []);
        await app.context.close();
      }
    }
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
