// The panel view in Chromium, fed with frames recorded from the headless
// app: what every status draws, the practice line across keystrokes, the
// messages its fields, buttons and keys send, and caret scrolling.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchChromium, openPage, outputDir, startStaticServer } from "./harness.mjs";
import { recordFrames } from "./recorded_frames.mjs";

let browser;
let server;
let frames;
before(async () => {
  server = await startStaticServer();
  browser = await launchChromium();
  frames = await recordFrames(outputDir);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const clone = (value) => JSON.parse(JSON.stringify(value));

// A recorded frame with some fields replaced (for cases the demo content
// cannot produce, such as a tenth book).
function variant(name, change) {
  const frame = clone(frames[name]);
  change(frame);
  return frame;
}

async function panel(options) {
  return openPage(browser, server, { label: "main", ...options });
}

// What the bar shows, read back from the DOM.
const readBar = (page) =>
  page.evaluate(() => {
    const text = (selector) => {
      const node = document.querySelector(selector);
      return node ? node.textContent : null;
    };
    const shell = document.querySelector(".shell");
    const dropdown = document.querySelector(".dropdown");
    return {
      shell: shell.className,
      badge: text(".badge-slot"),
      brand: document.querySelector(".brand")?.getAttribute("aria-label") ?? null,
      content: text(".content"),
      eyebrow: text(".eyebrow"),
      message: text(".status-message"),
      sync: text(".sync-message"),
      stars: text(".stars"),
      menuGroup: document.querySelector(".menu")?.getAttribute("aria-label") ?? null,
      menu: [...document.querySelectorAll(".menu-item")].map((item) =>
        [item.querySelector(".keycap").textContent, item.querySelector(".menu-label").textContent]),
      menuHint: text(".menu-hint"),
      meta: text(".meta-text"),
      metaTitle: document.querySelector(".meta-text").title,
      localDot: document.querySelector(".local-dot").title,
      toast: document.querySelector(".toast").hidden ? null : text(".toast"),
      dropdown: dropdown.hidden ? null : {
        label: dropdown.getAttribute("aria-label"),
        rows: [...dropdown.querySelectorAll(".row")].map((row) => ({
          keycap: row.querySelector(".keycap").textContent,
          title: row.querySelector(".row-title").textContent,
          extra: (row.querySelector(".row-count, .row-stars, .row-locked") || {}).textContent,
          classes: row.className,
          selected: row.getAttribute("aria-selected"),
        })),
        empty: text(".empty-line"),
        setup: document.querySelector(".setup-hint") ? {
          title: text(".setup-title"),
          buttons: [...document.querySelectorAll(".setup-actions button")].map((b) => [b.textContent, b.className, b.disabled]),
          note: text(".setup-note"),
        } : null,
      },
    };
  });

describe("every status draws its parts", () => {
  const menuOf = {
    stageIntro: [["1", "开始"], ["2", "练习模式"], ["3", "选课"], ["4", "设置"]],
    practiceMenu: [["1", "选择环节"], ["2", "选择范围"], ["3", "返回"]],
    stageFilterMenu: [["1", "全部环节"], ["2", "只抄写"], ["3", "只默写"], ["4", "只填空"]],
    rangeModeMenu: [["1", "顺序闯关"], ["2", "单篇循环"], ["3", "单关重复"]],
  };
  const cases = [
    { frame: "booting", expect: { shell: "shell", brand: "Praxilune", eyebrow: "Praxilune", message: "正在准备课程…", menu: [], meta: "", dropdown: null } },
    { frame: "lessonLoading", expect: { brand: "Praxilune", eyebrow: "1-1", message: "正在加载「初级 · 打招呼」…" } },
    { frame: "stageIntro", expect: { shell: "shell", brand: "Praxilune", eyebrow: "1-1", message: "抄写 · 打招呼", menuGroup: "快捷操作", menu: menuOf.stageIntro, meta: "抄 1/4", metaTitle: "当前环节 · 句子进度", stars: null } },
    { frame: "practiceMenu", expect: { message: "全部环节 · 顺序闯关", menu: menuOf.practiceMenu, meta: "" } },
    { frame: "stageFilterMenu", expect: { message: "选择练习环节", menu: menuOf.stageFilterMenu } },
    { frame: "rangeModeMenu", expect: { message: "选择练习范围", menu: menuOf.rangeModeMenu } },
    { frame: "copyStart", expect: { shell: "shell practice-state typing", brand: null, badge: "抄1/4", menu: [["Ctrl 1", "跳过"], ["Ctrl 2", "重听"], ["Ctrl 3", "结束"], ["Ctrl 6", "提示"]], meta: "" } },
    { frame: "stageResult", expect: { shell: "shell", brand: "Praxilune", message: "抄写完成", stars: "★☆☆☆☆☆", meta: "抄 4/4" } },
    { frame: "dictationStart", expect: { shell: "shell practice-state typing", badge: "默1/4" } },
    // The look at the miss waits for the learner (teacher.test.mjs draws it).
    { frame: "sentenceResult", expect: { shell: "shell practice-state", badge: "默1/4", menu: [["1", "继续"]], menuHint: null } },
    { frame: "clozeStart", expect: { shell: "shell practice-state typing toasting", badge: "填1/4" } },
    { frame: "levelResult", expect: { brand: "Praxilune", message: "本关完成", stars: "★★★★★☆" } },
    { frame: "onboarding-missing-key", expect: { brand: "Praxilune", eyebrow: "Praxilune", message: "还没有可继续的课程", menu: [["1", "打开设置"], ["2", "重试"]], meta: "" } },
    { frame: "onboarding-invalid-key", expect: { message: "API key 无效或已撤销", menu: [["1", "打开设置"], ["2", "重试"]] } },
    { frame: "onboarding-unavailable", expect: { message: "暂时无法获取课程", menu: [["1", "重试"], ["2", "打开设置"]] } },
    { frame: "onboarding-read-error", expect: { message: "无法读取 API key" } },
    { frame: "books", expect: { content: "Ctrl K选择书本↑↓ 选择 · 回车进入", meta: "2 本", menu: [] } },
    { frame: "reviewIntro", expect: { shell: "shell", brand: "Praxilune", message: "填空 · 打招呼", menu: [...menuOf.stageIntro, ["5", "复习 1"]] } },
    { frame: "reviewPrompt", expect: { shell: "shell practice-state review-state", brand: null, badge: "复1/1", content: "中译英早上好！你今天好吗？", menu: [["Ctrl 1", "跳过"]], meta: "", metaTitle: "" } },
    { frame: "reviewRetype", expect: { badge: "复1/1", content: "中译英Good morning! How are you today?", menu: [] } },
    { frame: "reviewAgain", expect: { badge: "复1/1", content: "\u2715Good morning! How are you today?没记住1 分钟后再练", menu: [["1", "继续"]], meta: "" } },
    // A toast has a strip of its own under the bar's line ("toasting").
    { frame: "reviewDone", expect: { shell: "shell toasting", brand: "Praxilune", menu: menuOf.stageIntro, toast: "复习完成：1 句，1 句需再练" } },
    { frame: "reviewResult", expect: { badge: "复1/1", content: "\u2713Good morning! How are you today?记得10 分钟后再练", menu: [["1", "继续"], ["2", "太简单"]], meta: "" } },
    { frame: "reviewEasy", expect: { content: "\u2713Good morning! How are you today?太简单1 天后再练", menu: [["1", "继续"]] } },
  ];
  test("status by status, in one page as the controller sends them", async () => {
    const opened = await panel();
    for (const c of cases) {
      await opened.frame(frames[c.frame]);
      const bar = await readBar(opened.page);
      for (const [key, value] of Object.entries(c.expect)) {
        assert.deepEqual(bar[key], value, `${c.frame}: ${key}`);
      }
      assert.equal(bar.localDot, "本地优先");
    }
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("the last sentence's figures sit small and muted beside the meta, as the frame gives them", async () => {
    const opened = await panel();
    const read = () => opened.page.evaluate(() => {
      const figures = document.querySelector(".meta-figures");
      const meta = document.querySelector(".meta");
      const content = document.querySelector(".content");
      return {
        text: figures.hidden ? null : figures.textContent,
        title: figures.title,
        muted: getComputedStyle(figures).color === getComputedStyle(meta).color,
        smaller: parseFloat(getComputedStyle(figures).fontSize) < parseFloat(getComputedStyle(content).fontSize),
        metaText: document.querySelector(".meta-text").textContent,
        contentText: content.textContent,
      };
    });
    const cases = [
      { frame: "sentenceResult", figures: { wpm: 38, accuracyPercent: 97, stageMedianWpm: null },
        text: "38 WPM · 97%", title: "上一句速度 · 准确率" },
      { frame: "copyStart", figures: { wpm: null, accuracyPercent: 100, stageMedianWpm: null },
        text: "100%", title: "准确率" },
      { frame: "stageResult", figures: { wpm: 41, accuracyPercent: 90, stageMedianWpm: 35 },
        text: "41 WPM · 90% · 中位 35 WPM", title: "上一句速度 · 准确率 · 本环节中位速度" },
      { frame: "stageResult", figures: null, text: null },
    ];
    for (const c of cases) {
      const plain = variant(c.frame, (f) => { f.attemptFigures = null; });
      await opened.frame(plain);
      const before = await read();
      await opened.frame(variant(c.frame, (f) => { f.attemptFigures = c.figures; }));
      const got = await read();
      assert.equal(got.text, c.text, c.frame);
      if (c.text !== null) {
        assert.equal(got.title, c.title, c.frame);
        assert.ok(got.muted && got.smaller, `${c.frame}: small and muted`);
      }
      // What was there stays as it was.
      assert.equal(got.metaText, before.metaText, c.frame);
      assert.equal(got.contentText, before.contentText, c.frame);
    }
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("the review-card hint: the controller's flag, muted, with its key, a button sending it", async () => {
    const opened = await panel();
    const read = () => opened.page.evaluate(() => {
      const mark = document.querySelector(".review-mark");
      const star = mark.querySelector(".review-star");
      const meta = document.querySelector(".meta");
      const box = mark.getBoundingClientRect();
      return {
        shown: !mark.hidden && box.width > 0,
        text: mark.hidden ? null : mark.textContent,
        pressed: mark.getAttribute("aria-pressed"),
        title: mark.title,
        muted: getComputedStyle(mark).color === getComputedStyle(meta).color,
        starColor: star ? getComputedStyle(star).color : null,
        inBar: box.right <= document.querySelector(".shell").getBoundingClientRect().right,
      };
    });
    const cases = [
      { frame: "copyUnmarked", text: "☆加入复习Ctrl 4", pressed: "false", title: "Ctrl 4：加入复习" },
      { frame: "copyMarked", text: "★已加入复习Ctrl 4", pressed: "true", title: "Ctrl 4：移出复习", toast: "已加入复习" },
      { frame: "sentenceResult", text: "★已加入复习Ctrl 4", pressed: "true" }, // the miss made it a card
      { frame: "stageIntro", text: null },
      { frame: "stageResult", text: null },
    ];
    for (const c of cases) {
      await opened.frame(frames[c.frame]);
      const got = await read();
      assert.equal(got.text, c.text, c.frame);
      assert.equal(got.shown, c.text !== null, c.frame);
      if (c.text !== null) {
        assert.equal(got.pressed, c.pressed, c.frame);
        assert.ok(got.muted && got.inBar, `${c.frame}: muted, inside the bar`);
        if (c.title) {
          assert.equal(got.title, c.title, c.frame);
        }
      }
      if (c.toast) {
        assert.equal((await readBar(opened.page)).toast, c.toast, c.frame);
      }
    }
    // A card's star takes the accent; an unmarked one stays muted.
    await opened.frame(frames.copyUnmarked);
    const plain = await read();
    await opened.frame(frames.copyMarked);
    assert.notEqual((await read()).starColor, plain.starColor);

    await opened.clearMessages();
    await opened.page.click(".review-mark");
    await opened.page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
    assert.deepEqual((await opened.messages()).map((m) => [m.name, m.args.action ?? null]),
      [["panel_dispatch", { type: "key", key: "4", meta: true }]]);
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("the sentence result cuts a long answer and labels the cross", async () => {
    const opened = await panel();
    // A result without a look at the miss (a copy miss): the sentence alone.
    await opened.frame(variant("sentenceResult", (f) => { f.state.answer = "word ".repeat(80).trim(); f.miss = null; }));
    const got = await opened.page.evaluate(() => {
      const answer = document.querySelector(".result-answer");
      const mark = document.querySelector(".result-mark");
      return {
        cut: answer.scrollWidth > answer.clientWidth && getComputedStyle(answer).textOverflow === "ellipsis",
        markLabel: mark.getAttribute("aria-label"),
        markClass: mark.className,
        answerClass: answer.className,
        shellFits: document.querySelector(".shell").scrollWidth <= document.querySelector(".shell").clientWidth + 1,
      };
    });
    assert.deepEqual(got, { cut: true, markLabel: "回答错误", markClass: "result-mark incorrect", answerClass: "result-answer correct", shellFits: true });
    await opened.context.close();
  });

  test("the course selector: books, highlight, lessons with stars and locks, empty lines", async () => {
    const opened = await panel();
    await opened.frame(frames.books);
    let bar = await readBar(opened.page);
    assert.equal(bar.dropdown.label, "书本列表");
    assert.deepEqual(bar.dropdown.rows.map((r) => [r.keycap, r.title, r.extra, r.selected]), [
      ["Ctrl 1", "日常英语入门", "3 课\u00a0›", "true"],
      ["Ctrl 2", "日常英语进阶", "3 课\u00a0›", "false"],
    ]);
    assert.match(bar.dropdown.rows[0].classes, /\bactive\b/);
    await opened.frame(frames.booksSecond);
    bar = await readBar(opened.page);
    assert.deepEqual(bar.dropdown.rows.map((r) => r.classes.includes("active")), [false, true]);

    await opened.frame(frames.courses);
    bar = await readBar(opened.page);
    assert.equal(bar.meta, "3 课");
    assert.equal(bar.dropdown.label, "日常英语入门课程列表");
    assert.deepEqual(bar.dropdown.rows.map((r) => [r.keycap, r.title, r.extra]), [
      ["Ctrl 1", "打招呼", "★ 5/6"], ["Ctrl 2", "在咖啡馆", "★ 0/6"], ["Ctrl 3", "问路", "未解锁"],
    ]);
    assert.match(bar.dropdown.rows[2].classes, /\blocked\b/);
    const header = await opened.page.evaluate(() => {
      const search = document.querySelector(".search-field");
      const title = document.querySelector(".book-title");
      return {
        back: document.querySelector(".back-button").textContent,
        title: title.textContent,
        tooltip: title.title,
        maxWidth: getComputedStyle(title).maxWidth,
        placeholder: search.placeholder,
        label: search.getAttribute("aria-label"),
      };
    });
    assert.deepEqual(header, { back: "‹ 书本", title: "日常英语入门", tooltip: "日常英语入门", maxWidth: "118px", placeholder: "在本书搜索课程…", label: "在日常英语入门搜索课程" });

    await opened.frame(frames.coursesNone);
    bar = await readBar(opened.page);
    assert.equal(bar.dropdown.empty, "本书中没有匹配课程");
    assert.equal(bar.meta, "0 课");
    await opened.frame(frames.coursesSearch);
    bar = await readBar(opened.page);
    assert.deepEqual(bar.dropdown.rows.map((r) => r.title), ["在咖啡馆"]);

    await opened.frame(variant("courses", (f) => { delete f.state.selectedBookTitle; }));
    assert.equal(await opened.page.getAttribute(".search-field", "aria-label"), "在当前书本搜索课程");

    // From the tenth book on the key cap is empty.
    await opened.frame(variant("books", (f) => {
      f.state.books = Array.from({ length: 10 }, (_, i) => ({ number: i + 1, key: `remote:b${i}`, title: `书 ${i + 1}`, courseCount: 1 }));
    }));
    bar = await readBar(opened.page);
    assert.deepEqual(bar.dropdown.rows.map((r) => r.keycap).slice(8), ["Ctrl 9", ""]);
    await opened.frame(variant("books", (f) => { f.state.books = []; }));
    bar = await readBar(opened.page);
    assert.equal(bar.dropdown.empty, "还没有可选书本");
    assert.equal(bar.meta, "0 本");
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("the setup hint names every reason and disables retry while loading", async () => {
    const generic = "在设置中保存当前服务生成的 API key（px_ak_…）后点击重试";
    const cases = [
      ["setup-missing-key", "未配置 API key，无法获取课程数据", generic, false],
      ["setup-invalid-key", "API key 无效或已撤销", "请在当前服务重新创建密钥，并粘贴创建后显示的完整 key", false],
      ["setup-read-error", "无法读取本地 API key 配置", "请检查 APP 配置目录及 api-key 文件权限", false],
      ["setup-unavailable", "无法连接课程服务", generic, false],
      ["setup-loading", "正在获取课程…", generic, true],
    ];
    const opened = await panel();
    for (const [name, title, note, loading] of cases) {
      await opened.frame(frames[name]);
      const bar = await readBar(opened.page);
      assert.deepEqual(bar.dropdown.setup, {
        title,
        buttons: [["打开设置", "setup-settings primary", false], ["重试", "setup-retry", loading]],
        note,
      }, name);
      assert.equal(bar.dropdown.label, "书本列表");
    }
    await opened.clearMessages();
    await opened.frame(frames["setup-missing-key"]);
    await opened.page.click(".setup-settings");
    await opened.page.click(".setup-retry");
    assert.deepEqual((await opened.messages()).map((m) => m.name), ["panel_open_settings", "panel_retry"]);
    await opened.context.close();
  });

  test("the toast sits wholly inside the window, centred at the bottom of the bar, over everything, covering no menu", async () => {
    // The window is the host's size for each preset, hardly taller than the
    // bar (plus what the bar grew, as the controller sets it from the
    // page's panel_bar_extra): a toast hanging below the bar's edge would
    // be cut through.
    const presets = [
      { name: "compact", width: 640, height: 48, rowHeight: 32 },
      { name: "comfortable", width: 760, height: 60, rowHeight: 36 },
      { name: "large", width: 900, height: 72, rowHeight: 40 },
    ];
    for (const preset of presets) {
      for (const [status, toast] of [["stageIntro", "课程加载失败，请检查网络或 API key"], ["copyTypo", "音频暂不可用"]]) {
        const name = `${preset.name} ${status}`;
        const opened = await panel({ viewport: { width: preset.width, height: preset.height } });
        await opened.frame(variant(status, (f) => { f.toast = toast; f.panelSize = preset; }));
        const grew = (await opened.messages()).filter((m) => m.name === "panel_bar_extra").map((m) => m.args.extra);
        await opened.page.setViewportSize({ width: preset.width, height: preset.height + Math.min(grew.at(-1) ?? 0, 2 * preset.rowHeight) });
        await opened.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
        const got = await opened.page.evaluate(() => {
          const node = document.querySelector(".toast");
          const toast = node.getBoundingClientRect();
          const shell = document.querySelector(".shell").getBoundingClientRect();
          // The toast lets the pointer through; made hit-testable for a
          // moment, it must be what lies on top at its centre.
          node.style.pointerEvents = "auto";
          const x = toast.left + toast.width / 2;
          const onTop = [toast.top + 2, toast.top + toast.height / 2, toast.bottom - 2]
            .every((y) => node.contains(document.elementFromPoint(x, y)));
          node.style.pointerEvents = "";
          const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
          const covered = [...document.querySelectorAll(".menu-item, .content > *")]
            .some((item) => overlaps(item.getBoundingClientRect(), toast));
          return {
            covered,
            inWindow: toast.top >= 0 && toast.bottom <= innerHeight && toast.left >= 0 && toast.right <= innerWidth,
            inBar: toast.top >= shell.top && toast.bottom <= shell.bottom,
            atBottom: shell.bottom - toast.bottom <= 4,
            centred: Math.abs(x - (shell.left + shell.width / 2)) < 1,
            glyphsWhole: node.scrollHeight <= node.clientHeight,
            onTop,
          };
        });
        assert.deepEqual(got, { covered: false, inWindow: true, inBar: true, atBottom: true, centred: true, glyphsWhole: true, onTop: true }, name);
        assert.equal((await readBar(opened.page)).toast, toast, name);
        await opened.page.screenshot({ path: join(outputDir, `panel-toast-${preset.name}-${status}.png`) });
        await opened.frame(frames[status]);
        assert.equal((await readBar(opened.page)).toast, null, name);
        assert.deepEqual(opened.problems, [], name);
        await opened.context.close();
      }
    }
  });

  test("the frame's size preset is stored and marked", async () => {
    const opened = await panel();
    await opened.frame(variant("stageIntro", (f) => { f.panelSize = { name: "large", width: 900, height: 72, rowHeight: 40 }; }));
    assert.deepEqual(await opened.page.evaluate(() => [document.documentElement.getAttribute("data-panel-size"),
      localStorage.getItem("praxilune-panel-size"), getComputedStyle(document.querySelector(".shell")).height]), ["large", "large", "68px"]);
    await opened.context.close();
  });
});

// ---------------------------------------------------------------------------

const practiceLine = (page) =>
  page.evaluate(() => {
    const field = document.querySelector(".answer-field");
    const overlay = document.querySelector(".overlay");
    return {
      line: document.querySelector(".practice-line")?.className ?? null,
      label: field?.getAttribute("aria-label") ?? null,
      value: field?.value ?? null,
      attributes: field ? [field.autocomplete, field.getAttribute("autocapitalize"), field.getAttribute("autocorrect"), field.spellcheck] : null,
      textColour: field ? getComputedStyle(field).color : null,
      transform: field?.style.transform ?? null,
      marks: overlay ? [...overlay.children].map((span) => [span.textContent, span.className]) : null,
      focused: document.activeElement === field,
      fieldId: field ? (field.dataset.testId ||= String(Math.random())) : null,
      monospace: field ? getComputedStyle(field).fontFamily : null,
      columns: field ? field.getBoundingClientRect().width / (() => {
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = getComputedStyle(field).font;
        return ctx.measureText("0").width;
      })() : null,
      lineWidth: document.querySelector(".answer-viewport")?.clientWidth ?? null,
      wave: document.querySelector(".wave") ? [document.querySelector(".wave").title, document.querySelector(".wave").getAttribute("aria-label"), document.querySelectorAll(".wave i").length] : null,
    };
  });

const marksOf = (marks) => marks.map((mark) => [mark.char, mark.status]);

describe("the practice line", () => {
  test("copy: overlay of the ghost, a transparent field, kept across keystrokes, fresh for a new sentence", async () => {
    const opened = await panel();
    await opened.frame(frames.copyStart);
    const start = await practiceLine(opened.page);
    assert.equal(start.line, "practice-line copy");
    assert.equal(start.label, "抄写答案");
    assert.equal(start.value, "");
    assert.deepEqual(start.attributes, ["off", "off", "off", false]);
    assert.equal(start.textColour, "rgba(0, 0, 0, 0)");
    assert.deepEqual(start.marks, marksOf(frames.copyStart.state.ghost));
    assert.equal(start.focused, true);
    // The copy field wraps with the sentence under it, as wide as the line
    // (teacher.test.mjs checks the whole sentence on screen).
    assert.ok(start.columns > 0);

    // A keystroke: same field element, the overlay recoloured.
    await opened.page.fill(".answer-field", "Good morning! Hwo");
    await opened.frame(frames.copyTypo);
    const typed = await practiceLine(opened.page);
    assert.equal(typed.fieldId, start.fieldId);
    assert.equal(typed.value, "Good morning! Hwo");
    assert.deepEqual(typed.marks, marksOf(frames.copyTypo.state.ghost));
    assert.ok(typed.marks.some(([, status]) => status === "incorrect"));
    const underline = await opened.page.evaluate(() => getComputedStyle(document.querySelector(".overlay .incorrect")).textDecorationLine);
    assert.equal(underline, "underline");

    // The next sentence: a new, empty field at offset 0.
    await opened.frame(frames.copySecond);
    const next = await practiceLine(opened.page);
    assert.notEqual(next.fieldId, start.fieldId);
    assert.equal(next.value, "");
    assert.match(next.transform, /^(translateX\((-0|0)px\))?$/);
    assert.deepEqual(next.marks, marksOf(frames.copySecond.state.ghost));
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("dictation: the wave, then the typed marks", async () => {
    const opened = await panel();
    await opened.frame(frames.dictationStart);
    const start = await practiceLine(opened.page);
    assert.deepEqual(start.wave, ["正在朗读", "正在朗读", 4]);
    assert.equal(start.label, "默写答案");
    assert.deepEqual(start.marks, []);
    await opened.frame(frames.dictationTyping);
    const typed = await practiceLine(opened.page);
    assert.equal(typed.fieldId, start.fieldId);
    assert.deepEqual(typed.marks, marksOf(frames.dictationTyping.state.inputMarks));
    // The slow replay: its key in the menu after the session's, and the
    // speed beside the wave while it plays; at the sentence's own speed no
    // speed is shown.
    const speed = () => opened.page.evaluate(() => {
      const mark = document.querySelector(".wave + .speed");
      return mark ? [mark.textContent, mark.title] : null;
    });
    assert.equal(frames.dictationStart.speed, 1);
    assert.equal(await speed(), null);
    await opened.frame(frames.dictationSlow);
    const bar = await readBar(opened.page);
    assert.deepEqual(bar.menu, [["Ctrl 1", "跳过"], ["Ctrl 2", "重听"], ["Ctrl 3", "结束"], ["Ctrl 5", "慢放"], ["Ctrl 6", "提示"]]);
    assert.deepEqual(await speed(), ["0.75×", "播放速度 0.75×"]);
    await opened.page.screenshot({ path: join(outputDir, "panel-dictation-slow.png") });
    await opened.frame(variant("dictationSlow", (f) => { f.voice = 0; f.speed = 1; }));
    assert.equal(await speed(), null);
    // The learner's own speed of 偏好 shows between playbacks too (the
    // frame's speed is it while nothing plays).
    await opened.frame(variant("dictationSlow", (f) => { f.voice = 0; f.speed = 0.85; }));
    assert.deepEqual(await speed(), ["0.85×", "播放速度 0.85×"]);
    await opened.page.screenshot({ path: join(outputDir, "panel-dictation-speed.png") });
    await opened.context.close();
  });

  test("review: the Chinese or the sentence to retype before the field, the typed marks, a field per phase", async () => {
    const opened = await panel();
    await opened.frame(frames.reviewPrompt);
    const start = await practiceLine(opened.page);
    assert.equal(start.line, "practice-line review translation");
    assert.equal(start.label, "复习答案");
    assert.equal(start.value, "");
    assert.equal(start.wave, null);
    assert.equal(start.focused, true);
    await opened.frame(frames.reviewTyping);
    const typed = await practiceLine(opened.page);
    assert.equal(typed.fieldId, start.fieldId);
    assert.deepEqual(typed.marks, marksOf(frames.reviewTyping.review.inputMarks));
    assert.ok(typed.marks.some(([, status]) => status === "incorrect"));

    // After the miss: a fresh field under the right sentence, with its hint.
    await opened.frame(frames.reviewRetype);
    const retype = await practiceLine(opened.page);
    assert.notEqual(retype.fieldId, start.fieldId);
    assert.equal(retype.line, "practice-line review translation retyping");
    assert.equal(retype.value, "");
    assert.equal(await opened.page.getAttribute(".answer-field", "placeholder"), "照着正确答案再打一遍");
    await opened.frame(frames.reviewRetyping);
    assert.deepEqual((await practiceLine(opened.page)).marks, marksOf(frames.reviewRetyping.review.inputMarks));

    // By ear: the wave instead of the Chinese.
    await opened.frame(variant("reviewPrompt", (f) => { f.review.mode = "dictation"; f.review.modeLabel = "听写"; f.review.prompt = ""; f.review.cardId += 1; }));
    const byEar = await practiceLine(opened.page);
    assert.equal(byEar.line, "practice-line review dictation");
    assert.deepEqual(byEar.wave, ["正在朗读", "正在朗读", 4]);

    // The result has no field; the grade and the return follow the answer.
    await opened.frame(frames.reviewResult);
    assert.equal((await practiceLine(opened.page)).label, null);
    const grade = await opened.page.evaluate(() => [...document.querySelectorAll(".review-grade, .review-due, .result-mark")].map((n) => [n.className, n.textContent]));
    assert.deepEqual(grade, [["result-mark correct", "\u2713"], ["review-grade good", "记得"], ["review-due", "10 分钟后再练"]]);
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("cloze: text kept, slots solved, active and pending with their widths", async () => {
    const opened = await panel();
    for (const name of ["clozeStart", "clozeSecondBlank"]) {
      const frame = frames[name];
      await opened.frame(frame);
      const got = await opened.page.evaluate(() => {
        const ctx = document.createElement("canvas").getContext("2d");
        const line = document.querySelector(".practice-line");
        ctx.font = getComputedStyle(line).font;
        const column = ctx.measureText("0").width;
        return [...line.children].map((node) => ({
          classes: node.className,
          text: node.classList.contains("cloze-text") ? node.textContent : null,
          solved: node.classList.contains("cloze-solved") ? [node.textContent, node.firstChild.className] : null,
          label: node.getAttribute("aria-label"),
          field: node.querySelector(".answer-field")?.getAttribute("aria-label") ?? null,
          marks: node.querySelector(".overlay") ? [...node.querySelector(".overlay").children].map((s) => [s.textContent, s.className]) : null,
          columns: node.classList.contains("cloze-slot") ? node.getBoundingClientRect().width / column : null,
          width: node.getBoundingClientRect().width,
          underline: node.classList.contains("cloze-slot") ? getComputedStyle(node).borderBottomStyle : null,
        }));
      });
      const segments = frame.state.cloze.segments;
      assert.equal(got.length, segments.length, name);
      segments.forEach((segment, index) => {
        const node = got[index];
        if (segment.type === "text") {
          assert.deepEqual([node.classes, node.text], ["cloze-text", segment.text]);
          return;
        }
        const blank = segment.blank;
        assert.ok(Math.abs(node.columns - Math.max(4, blank.placeholderLength)) < 0.05 || node.width >= 44, `${name} slot ${index} width`);
        assert.ok(node.width >= 44);
        assert.equal(node.underline, "solid");
        if (index === frame.state.cloze.activeBlankIndex) {
          assert.equal(node.classes, "cloze-slot cloze-active");
          assert.equal(node.field, "填空答案");
          assert.deepEqual(node.marks, marksOf(frame.state.inputMarks ?? []));
        } else if (blank.solved) {
          assert.equal(node.classes, "cloze-slot cloze-solved");
          assert.deepEqual(node.solved, [blank.expected, "correct"]);
        } else {
          assert.equal(node.classes, "cloze-slot cloze-pending");
          assert.equal(node.label, "待填写");
        }
      });
    }
    assert.ok(frames.clozeSecondBlank.state.cloze.segments.some((s) => s.type === "blank" && s.blank.solved));
    await opened.context.close();
  });
});

// ---------------------------------------------------------------------------

describe("events of fields and buttons", () => {
  test("typing, Enter per stage, menu clicks with Command, rows, back and search", async () => {
    const opened = await panel();
    const sent = async (act) => {
      await opened.clearMessages();
      await act();
      await opened.page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      return (await opened.messages()).filter((m) => m.name !== "panel_mount" && m.name !== "panel_bar_extra").map((m) => [m.name, m.args.action ?? null]);
    };
    await opened.frame(frames.copyStart);
    assert.deepEqual(await sent(() => opened.page.type(".answer-field", "Go")), [
      ["panel_dispatch", { type: "input", value: "G" }], ["panel_dispatch", { type: "input", value: "Go" }]]);
    assert.deepEqual(await sent(() => opened.page.press(".answer-field", "Enter")), [], "Enter in the copy field does nothing");
    assert.deepEqual(await sent(() => opened.page.click(".menu-item:nth-child(3)")), [["panel_dispatch", { type: "key", key: "3", meta: true }]]);

    await opened.frame(frames.dictationStart);
    assert.deepEqual(await sent(() => opened.page.press(".answer-field", "Enter")), [["panel_dispatch", { type: "submit" }]]);
    await opened.frame(frames.clozeStart);
    assert.deepEqual(await sent(() => opened.page.type(".answer-field", "H")), [["panel_dispatch", { type: "input", value: "H" }]]);
    assert.deepEqual(await sent(() => opened.page.press(".answer-field", "Enter")), [["panel_dispatch", { type: "submit" }]]);

    await opened.frame(frames.stageIntro);
    assert.deepEqual(await sent(() => opened.page.click(".menu-item:nth-child(2)")), [["panel_dispatch", { type: "key", key: "2" }]]);

    await opened.frame(frames.books);
    assert.deepEqual(await sent(() => opened.page.click(".row:nth-child(2)")), [["panel_dispatch", { type: "selectBook", number: 2 }]]);
    await opened.frame(frames.courses);
    assert.equal(await opened.page.evaluate(() => document.activeElement.className), "search-field", "the frame asks for the search field");
    assert.deepEqual(await sent(() => opened.page.click(".row:nth-child(2)")), [["panel_dispatch", { type: "selectCourse", number: 2 }]]);
    assert.deepEqual(await sent(() => opened.page.type(".search-field", "咖")), [["panel_dispatch", { type: "input", value: "咖" }]]);
    assert.deepEqual(await sent(() => opened.page.press(".search-field", "Enter")), [["panel_dispatch", { type: "key", key: "Enter" }]]);
    assert.deepEqual(await sent(() => opened.page.click(".back-button")), [["panel_dispatch", { type: "key", key: "Escape" }]]);
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("the window's keys: which reach the controller and which lose their default", async () => {
    // [frame, key, expected message or null, prevented]
    const hide = ["panel_hide", null];
    const keyMessage = (key, meta) => ["panel_dispatch", meta ? { type: "key", key, meta: true } : { type: "key", key }];
    const cases = [
      ["stageIntro", "Escape", hide, false],
      ["copyStart", "Escape", hide, false],
      ["books", "Escape", keyMessage("Escape"), false],          // a lesson exists: back to it
      ["courses", "Escape", keyMessage("Escape"), false],
      ["setup-missing-key", "Escape", hide, false],                // no lesson, books view
      ["books", "ArrowDown", keyMessage("ArrowDown"), true],
      ["courses", "ArrowUp", keyMessage("ArrowUp"), true],
      ["books", "Enter", keyMessage("Enter"), true],
      ["copyStart", "Control+1", keyMessage("1", true), true],
      ["copyStart", "Control+k", keyMessage("k", true), true],
      ["books", "Control+2", keyMessage("2", true), true],
      ["copyStart", "Meta+3", keyMessage("3", true), true],
      ["copyStart", "Control+4", keyMessage("4", true), true],      // the review-card key
      ...["onboarding-missing-key", "practiceMenu", "stageFilterMenu", "rangeModeMenu", "stageIntro", "stageResult", "levelResult"]
        .map((frame) => [frame, "2", keyMessage("2"), true]),
      // Only Command makes a digit something else; Alt with a digit is the digit.
      ["stageIntro", "Alt+1", keyMessage("1"), true],
      ["onboarding-missing-key", "Alt+2", keyMessage("2"), true],
      ["copyStart", "2", ["panel_dispatch", { type: "input", value: "2" }], false], // typed into the field
      ["sentenceResult", "2", keyMessage("2"), true],           // the look at a miss waits: its keys are sent
      ["booting", "2", null, false],
      ["lessonLoading", "1", null, false],
      ["courses", "3", ["panel_dispatch", { type: "input", value: "3" }], false],
      ["stageIntro", "a", null, false],
      ["copyStart", "Control+c", null, false],                     // copy keeps working
      // A review run: Escape ends it; digits are typed until its result.
      ["reviewPrompt", "Escape", keyMessage("Escape"), false],
      ["reviewResult", "Escape", keyMessage("Escape"), false],
      ["reviewPrompt", "Control+1", keyMessage("1", true), true],
      ["reviewPrompt", "Control+2", keyMessage("2", true), true],
      ["reviewPrompt", "2", ["panel_dispatch", { type: "input", value: "2" }], false],
      ["reviewResult", "1", keyMessage("1"), true],
      ["reviewResult", "2", keyMessage("2"), true],
      ["reviewResult", "Enter", keyMessage("Enter"), true],
      ["reviewIntro", "5", keyMessage("5"), true],
    ];
    const opened = await panel();
    const failures = [];
    for (const [frame, key, message, prevented] of cases) {
      await opened.frame(frames[frame]);
      await opened.clearMessages();
      await opened.page.evaluate(() => { window.__test.keys.length = 0; });
      await opened.page.keyboard.press(key);
      await opened.page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      // The bar's height reports (Ctrl held shows the menu's labels) are
      // not keys.
      const messages = (await opened.messages()).filter((m) => m.name !== "panel_bar_extra").map((m) => [m.name, m.args.action ?? null]);
      const seen = (await opened.keys()).find((k) => k.key.toLowerCase() === key.split("+").pop().toLowerCase());
      const got = [messages, seen ? seen.prevented : null];
      const want = [message ? [message] : [], prevented];
      try {
        assert.deepEqual(got, want);
      } catch {
        failures.push(`${frame} ${key}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
      }
    }
    assert.deepEqual(failures, []);
    await opened.context.close();
  });
});

// ---------------------------------------------------------------------------

describe("keeping the caret in view", () => {
  test("caretScrollOffset: margin of four columns, nothing for unusable sizes", async () => {
    const opened = await panel();
    const got = await opened.page.evaluate(async () => {
      const { caretScrollOffset } = await import("./views/panel.js");
      return [
        [15, 200, 10], [16, 200, 10], [17, 200, 10], [0, 200, 10], [40, 200, 10],
        [16, 205, 10], [5, 0, 10], [5, 200, 0], [5, -1, 10],
      ].map(([caret, width, column]) => caretScrollOffset(caret, width, column));
    });
    assert.deepEqual(got, [0, 10, 20, 0, 250, 10, 0, 0, 0]);
    await opened.context.close();
  });

  test("scrollAnswerIntoView slides field and overlay by whole measured columns", async () => {
    const opened = await panel();
    await opened.frame(variant("dictationStart", (f) => { f.focus = null; }));
    const got = await opened.page.evaluate(async () => {
      const { scrollAnswerIntoView } = await import("./views/panel.js");
      const field = document.querySelector(".answer-field");
      const overlay = document.querySelector(".overlay");
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = getComputedStyle(field).font;
      const column = ctx.measureText("0").width;
      // A visible width of exactly 20 columns.
      field.parentElement.style.flex = "none";
      field.parentElement.style.width = `${20 * column}px`;
      field.style.width = `${60 * column}px`;
      field.value = "x".repeat(40);
      const result = [];
      for (const caret of [15, 16, 17, 40]) {
        field.setSelectionRange(caret, caret);
        scrollAnswerIntoView(field);
        const shift = new DOMMatrix(getComputedStyle(field).transform).m41;
        const overlayShift = new DOMMatrix(getComputedStyle(overlay).transform).m41;
        result.push([Math.round((-shift / column) * 1000) / 1000 + 0, shift === overlayShift]);
      }
      return result;
    });
    assert.deepEqual(got, [[0, true], [1, true], [2, true], [25, true]]);
    await opened.context.close();
  });

  test("a long dictation answer keeps its caret visible while typing", async () => {
    const opened = await panel();
    await opened.frame(frames.dictationStart);
    const text = "It takes about ten minutes on foot from the station to the bank, and then another five to the park.";
    await opened.page.fill(".answer-field", text);
    // The frame the controller would send for this text: every mark pending.
    await opened.frame(variant("dictationTyping", (f) => {
      f.state.inputMarks = [...text].map((char) => ({ char, status: "pending" }));
    }));
    const got = await opened.page.evaluate(() => {
      const field = document.querySelector(".answer-field");
      const viewport = field.parentElement.getBoundingClientRect();
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = getComputedStyle(field).font;
      const column = ctx.measureText("0").width;
      const left = field.getBoundingClientRect().left;
      const caretX = left + field.selectionStart * column;
      return { caretVisible: caretX <= viewport.right - 4 * column + 0.5 && caretX >= viewport.left, shifted: left < viewport.left };
    });
    assert.deepEqual(got, { caretVisible: true, shifted: true });
    await opened.context.close();
  });
});

// ---------------------------------------------------------------------------

describe("screenshots (written to the output folder to look at)", () => {
  const shots = ["stageIntro", "copyMarked", "copyTypo", "dictationTyping", "sentenceResult", "clozeSecondBlank", "stageResult", "levelResult", "books", "courses", "setup-invalid-key", "onboarding-missing-key",
    "reviewIntro", "reviewTyping", "reviewRetyping", "reviewAgain", "reviewResult"];
  for (const theme of ["dark", "light"]) {
    test(`${theme} theme`, async () => {
      const opened = await panel({ colorScheme: theme, viewport: { width: 760, height: 200 } });
      for (const name of shots) {
        await opened.frame(variant(name, (f) => { if (name === "stageIntro") f.toast = "课程数据已刷新"; }));
        // The bar at rest: the pulse and the wave have run their cycles.
        await opened.page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
        await opened.page.screenshot({ path: join(outputDir, `panel-${theme}-${name}.png`) });
      }
      assert.equal(await opened.page.getAttribute("html", "data-theme"), theme);
      assert.deepEqual(opened.problems, []);
      await opened.context.close();
    });
  }
});

// ---------------------------------------------------------------------------

describe("motion: only while it means something, never endless", () => {
  // Every animation of the page that is playing now, as
  // {target, end (ms, Infinity for an endless one), iterations}.
  const playing = (page) => page.evaluate(() => document.getAnimations()
    .filter((animation) => animation.playState === "running")
    .map((animation) => {
      const timing = animation.effect.getComputedTiming();
      const target = animation.effect.target;
      return { target: target.className || target.parentElement.className, end: timing.endTime, iterations: timing.iterations };
    }));
  // Jumps every playing animation to its end, as its rest period passing
  // would (an endless one cannot end: it is left playing).
  const runOut = (page) => page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      if (animation.playState === "running" && Number.isFinite(animation.effect.getComputedTiming().endTime)) {
        animation.finish();
      }
    }
  });

  test("each status comes to rest; a change of status pulses the brand a few cycles", async () => {
    const opened = await panel();
    const names = ["booting", "onboarding-missing-key", "stageIntro", "practiceMenu", "copyStart", "copyTypo",
      "sentenceResult", "stageResult", "dictationIntro", "dictationStart", "dictationTyping", "clozeStart",
      "levelResult", "books", "courses", "setup-invalid-key"];
    let previous = null;
    for (const name of names) {
      await opened.frame(frames[name]);
      const moving = await playing(opened.page);
      for (const animation of moving) {
        assert.ok(Number.isFinite(animation.end), `${name}: ${animation.target} never ends`);
      }
      const status = frames[name].state.status;
      const brand = await opened.page.$(".pulse-dot");
      if (brand && status !== previous) {
        assert.deepEqual(moving.filter((a) => a.target === "pulse-dot").map((a) => a.iterations), [3], name);
      }
      previous = status;
      await runOut(opened.page);
      assert.deepEqual(await playing(opened.page), [], `${name} at rest`);
    }
    // The same status drawn again (a keystroke, a toast) does not wake it.
    await opened.frame(variant("stageIntro", (f) => { f.toast = "课程数据已刷新"; }));
    await runOut(opened.page);
    await opened.frame(frames.stageIntro);
    assert.deepEqual(await playing(opened.page), []);
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("the wave moves while a playback is on, ends its cycle when it stops, then rests", async () => {
    const opened = await panel();
    const dictation = (name, voice) => variant(name, (f) => { f.voice = voice; });
    await opened.frame(dictation("dictationStart", 0));
    assert.deepEqual(await playing(opened.page), []);

    await opened.frame(dictation("dictationStart", 4));
    let moving = await playing(opened.page);
    assert.equal(moving.filter((a) => a.target === "wave").length, 4);
    assert.ok(moving.every((a) => Number.isFinite(a.end)));
    // Typing while it plays keeps the same motion going.
    await opened.page.evaluate(() => { window.__wave = document.getAnimations(); });
    await opened.frame(dictation("dictationTyping", 4));
    assert.equal(await opened.page.evaluate(() =>
      document.getAnimations().every((animation, index) => animation === window.__wave[index])), true);

    // Stopped: each bar only finishes the cycle it is in.
    await opened.frame(dictation("dictationTyping", 0));
    const cut = await opened.page.evaluate(() => document.getAnimations().map((animation) => {
      const timing = animation.effect.getComputedTiming();
      return timing.iterations <= (timing.currentIteration ?? 0) + 1;
    }));
    assert.deepEqual(cut, [true, true, true, true]);
    await runOut(opened.page);
    assert.deepEqual(await playing(opened.page), []);

    // A playback started after the one before (a replay) moves it again.
    await opened.frame(dictation("dictationTyping", 5));
    assert.equal((await playing(opened.page)).length, 4);
    await runOut(opened.page);
    assert.deepEqual(await playing(opened.page), []);
    // At rest the bars keep a frame of their motion.
    const rest = await opened.page.$$eval(".wave i", (bars) => bars.map((bar) => getComputedStyle(bar).transform));
    assert.equal(new Set(rest).size, 4);
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });

  test("with reduced motion nothing moves, and motion under way stops when it is asked for", async () => {
    const opened = await panel();
    await opened.frame(variant("dictationStart", (f) => { f.voice = 2; }));
    assert.equal((await playing(opened.page)).length, 4);
    await opened.page.emulateMedia({ reducedMotion: "reduce" });
    await opened.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
    assert.deepEqual(await opened.page.evaluate(() => document.getAnimations().length), 0);
    for (const name of ["stageIntro", "dictationStart", "sentenceResult", "stageResult", "books", "onboarding-missing-key"]) {
      await opened.frame(variant(name, (f) => { f.voice = 9; }));
      assert.deepEqual(await opened.page.evaluate(() => document.getAnimations().length), 0, name);
    }
    assert.deepEqual(opened.problems, []);
    await opened.context.close();
  });
});
