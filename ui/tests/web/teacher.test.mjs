// The bar as a teacher, in Chromium: the look at a miss drawn word by word
// for a table of misses, the translation as a hint (and the word that a
// sentence has none), the menu giving way while the learner types, Tab
// keeping the caret in the answer. The frames are recorded at test time
// from `praxilune --headless` against the development service serving a
// lesson made for these cases: a 32- and a 120-character sentence, a
// sentence of punctuation only and one as long as a course file allows,
// without a translation.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, openPage, outputDir, repoRoot, startStaticServer } from "./harness.mjs";
import { HeadlessRun, act, demoKey, input, invoke, key, pick, startDevService } from "./frames.mjs";

const S32 = "Could you help me find the keys?";
const S120 = "On a Sunday morning we walked along the quiet river, bought fresh bread at the small market, and talked about our plans.";
const APPLES = "I like green apples.";
const PUNCT = "?!...";
// As long as a course file allows (2,000 characters), words of every length.
const LONG = (() => {
  const words = "the learner keeps typing one clear sentence after another until every word feels easy".split(" ");
  let text = "";
  for (let i = 0; text.length < 1990; i++) {
    text += (i ? " " : "") + words[i % words.length];
  }
  return text + ".";
})();
const SENTENCES = [
  { text: S32, translation: "你能帮我找一下钥匙吗？" },
  { text: S120, translation: "一个星期天的早上，我们沿着安静的河边散步，在小市场买了新鲜面包，还聊了聊我们的计划。" },
  { text: APPLES, translation: "我喜欢青苹果。" },
  { text: PUNCT, translation: "？！……" },
  { text: LONG },  // no translation
];

const withStatus = (status, more = () => true) => (frame) => frame.state.status === status && more(frame);

// One run of the lesson in a stage; `script(run)` records its frames.
async function recordStage(apiBase, stage, script) {
  const run = await HeadlessRun.start({ apiBase });
  try {
    await run.step(invoke("save_api_key", { value: demoKey() }));
    await run.step(invoke("panel_mount"));
    await run.step(act({ type: "setConfig", config: { stageFilter: stage } }));
    pick(await run.step(key("1")), `${stage} start`, withStatus("answering"));
    return await script(run);
  } finally {
    await run.stop();
  }
}

async function recordFrames() {
  const content = mkdtempSync(join(tmpdir(), "praxilune-teacher-content-"));
  mkdirSync(join(content, "audio"));
  copyFileSync(join(repoRoot, "samples", "api-keys.txt"), join(content, "api-keys.txt"));
  // Every sentence has a recording, so none is skipped in dictation.
  SENTENCES.forEach((_, index) => copyFileSync(join(repoRoot, "samples", "audio", "beginner-1-1-1.mp3"),
    join(content, "audio", `beginner-1-1-${index + 1}.mp3`)));
  writeFileSync(join(content, "catalogue.json"), JSON.stringify({
    books: [{ level: "beginner", title: "教学", lessons: [{ sublevel: "1-1", title: "对照", sentences: SENTENCES }] }],
  }));
  const service = await startDevService(content);
  const frames = {};
  try {
    await recordStage(service.url, "copy", async (run) => {
      frames.copy32 = run.frames[run.frames.length - 1];
      frames.copy32Hint = pick(await run.step(key("6", true)), "copy hint", withStatus("answering", (f) => f.hint));
      frames.copy32Typing = pick(await run.step(input("Could you he")), "copy typing", withStatus("answering"));
      frames.copy120 = pick(await run.step(input(S32)), "copy 120", withStatus("answering"));
      frames.copy120Typing = pick(await run.step(input("On a Sunday morning we walked along the quiet river, bought")), "copy 120 typing", withStatus("answering"));
      await run.step(input(S120));
      await run.step(input(APPLES));
      frames.copyPunct = pick(run.frames, "copy punctuation", withStatus("answering", (f) => f.state.sentenceIndex === 3));
      frames.copyLong = pick(await run.step(input(PUNCT)), "copy long", withStatus("answering"));
      frames.copyLongHint = pick(await run.step(key("6", true)), "long hint", withStatus("answering", (f) => f.hint));
    });
    await recordStage(service.url, "dictation", async (run) => {
      const miss = async (name, answer) => {
        if (answer !== "") {
          await run.step(input(answer));
        }
        frames[name] = pick(await run.step(act({ type: "submit" })), name, withStatus("sentenceResult"));
        await run.step(key("Enter"));
      };
      await miss("missMissingWord", "Could you help me find keys?");
      await miss("missExtraWord", S120.replace("quiet river", "quiet blue river"));
      await miss("missWrongLetters", "I like gren appels.");
      await miss("missPunctuation", "?!.");
      await miss("missEmpty", "");
    });
    await recordStage(service.url, "cloze", async (run) => {
      const start = run.frames[run.frames.length - 1];
      const active = start.state.cloze.segments[start.state.cloze.activeBlankIndex].blank;
      await run.step(input(active.expected.slice(0, 1) + "q"));
      frames.missCloze = pick(await run.step(act({ type: "submit" })), "cloze miss", withStatus("sentenceResult"));
    });
  } finally {
    service.stop();
    rmSync(content, { recursive: true, force: true });
  }
  writeFileSync(join(outputDir, "teacher-frames.json"), JSON.stringify(frames, null, 1));
  return frames;
}

const PRESETS = [
  { name: "compact", width: 640, height: 48, rowHeight: 32 },
  { name: "comfortable", width: 760, height: 60, rowHeight: 36 },
  { name: "large", width: 900, height: 72, rowHeight: 40 },
];

let browser;
let server;
let frames;
before(async () => {
  server = await startStaticServer();
  browser = await launchChromium();
  frames = await recordFrames();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const sized = (name, preset) => ({ ...JSON.parse(JSON.stringify(frames[name])), panelSize: preset });

async function bar(preset, colorScheme = "dark") {
  return openPage(browser, server, { label: "main", colorScheme, viewport: { width: preset.width, height: preset.height } });
}

// The look at a miss as drawn: a column per word, with the letters marked.
const readMiss = (page) => page.evaluate(() => {
  const view = document.querySelector(".miss");
  if (!view) {
    return null;
  }
  const shell = document.querySelector(".shell").getBoundingClientRect();
  const box = view.getBoundingClientRect();
  return {
    columns: [...view.querySelectorAll(".miss-word")].map((column) => ({
      fit: column.className.replace("miss-word ", ""),
      expected: column.querySelector(".miss-expected").textContent,
      given: column.querySelector(".miss-given").textContent,
      lacking: [...column.querySelectorAll(".miss-lacking")].map((node) => node.textContent).join(""),
      wrong: [...column.querySelectorAll(".miss-given .incorrect")].map((node) => node.textContent).join(""),
    })),
    insideBar: box.top >= shell.top && box.bottom <= shell.bottom && box.left >= shell.left && box.right <= shell.right,
    inWindow: shell.bottom <= innerHeight + 0.5,
    shellHeight: shell.height,
    // The first word that is not the same is within the view's width.
    firstMissInView: (() => {
      const first = view.querySelector(".miss-word:not(.same)");
      if (!first) {
        return true;
      }
      const r = first.getBoundingClientRect();
      return r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
    })(),
    menu: [...document.querySelectorAll(".menu-item")].map((item) => item.textContent),
  };
});

const blank = "\u00a0";

const dispatched = async (opened) => (await opened.messages()).filter((m) => m.name === "panel_dispatch");

describe("the look at a miss", () => {
  test("is drawn word by word for each kind of miss, inside the bar at every size", async () => {
    const cases = [
      { name: "missMissingWord", check: (columns) => {
        assert.deepEqual(columns.filter((c) => c.fit !== "same"), [{ fit: "missing", expected: "the", given: blank, lacking: "", wrong: "" }]);
      } },
      { name: "missExtraWord", check: (columns) => {
        assert.deepEqual(columns.filter((c) => c.fit !== "same"), [{ fit: "extra", expected: blank, given: "blue", lacking: "", wrong: "" }]);
        assert.equal(columns.length, S120.split(" ").length + 1);
      } },
      { name: "missWrongLetters", check: (columns) => {
        assert.deepEqual(columns.filter((c) => c.fit !== "same").map((c) => [c.expected, c.given, c.lacking, c.wrong]),
          [["green", "gren", "e", ""], ["apples.", "appels.", "le", "el"]]);
      } },
      { name: "missPunctuation", check: (columns) => {
        assert.deepEqual(columns, [{ fit: "wrong", expected: PUNCT, given: "?!.", lacking: "..", wrong: "" }]);
      } },
      { name: "missEmpty", check: (columns) => {
        assert.equal(columns.length, LONG.split(" ").length);
        assert.ok(columns.every((c) => c.fit === "missing" && c.given === blank));
      } },
      { name: "missCloze", check: (columns) => {
        assert.ok(columns.some((c) => c.fit === "wrong" || c.fit === "missing"));
        assert.ok(columns.filter((c) => c.fit === "same").length >= 1);
      } },
    ];
    for (const preset of PRESETS) {
      for (const c of cases) {
        const name = `${c.name} ${preset.name}`;
        const opened = await bar(preset);
        await opened.frame(sized(c.name, preset));
        await followBarHeight(opened, preset);
        const got = await readMiss(opened.page);
        assert.ok(got, name);
        c.check(got.columns);
        assert.equal(got.insideBar, true, name);
        assert.equal(got.inWindow, true, name);
        assert.equal(got.firstMissInView, true, name);
        // It waits for the learner, who is told how to go on.
        assert.deepEqual(got.menu, ["1继续"], name);
        assert.deepEqual(opened.problems, [], name);
        await opened.page.screenshot({ path: join(outputDir, `teacher-${c.name}-${preset.name}.png`) });
        await opened.context.close();
      }
    }
  });

  test("Enter and 1 go on from a miss that waits; other keys do nothing", async () => {
    const preset = PRESETS[1];
    const opened = await bar(preset);
    await opened.frame(sized("missWrongLetters", preset));
    for (const k of ["a", "Enter", "1"]) {
      await opened.page.keyboard.press(k);
    }
    assert.deepEqual((await dispatched(opened)).map((m) => m.args.action),
      [{ type: "key", key: "Enter" }, { type: "key", key: "1" }]);
    await opened.context.close();
  });

  test("screenshots in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      const preset = PRESETS[1];
      const opened = await bar(preset, theme);
      for (const name of ["missWrongLetters", "missMissingWord", "missExtraWord", "copy32Hint", "copyLongHint"]) {
        await opened.frame(sized(name, preset));
        await opened.page.screenshot({ path: join(outputDir, `teacher-${theme}-${name}.png`) });
      }
      assert.deepEqual(opened.problems, []);
      await opened.context.close();
    }
  });
});

// The window as the controller sizes it: the bar's height at rest plus what
// the page says it grew, at most three list rows (panel_bar_extra).
async function followBarHeight(opened, preset) {
  const sent = (await opened.messages()).filter((m) => m.name === "panel_bar_extra");
  const extra = sent.length ? sent.at(-1).args.extra : 0;
  const height = preset.height + Math.min(extra, 3 * preset.rowHeight);
  await opened.page.setViewportSize({ width: preset.width, height });
  await opened.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
  return { extra, height };
}

// Where the characters of the copy stage's sentence are: all of them inside
// the field's box, the bar and the window.
const readSentence = (page) => page.evaluate(() => {
  const viewport = document.querySelector(".answer-viewport").getBoundingClientRect();
  const shell = document.querySelector(".shell").getBoundingClientRect();
  const spans = [...document.querySelectorAll(".overlay > span")];
  const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
  const hidden = spans.filter((span) => {
    const r = span.getBoundingClientRect();
    return !(inside(r, viewport) && inside(r, shell) && r.bottom <= innerHeight && r.right <= innerWidth);
  });
  const tops = new Set(spans.map((span) => Math.round(span.getBoundingClientRect().top)));
  return { text: spans.map((span) => span.textContent).join(""), hidden: hidden.length, lines: tops.size };
});

describe("the sentence in view", () => {
  test("in copy a 32- and a 120-character sentence are whole on screen at every size, wrapping as needed", async () => {
    for (const preset of PRESETS) {
      for (const [name, sentence] of [["copy32", S32], ["copy120", S120], ["copy120Typing", S120]]) {
        const label = `${name} ${preset.name}`;
        const opened = await bar(preset);
        await opened.frame(sized(name, preset));
        const { extra } = await followBarHeight(opened, preset);
        const got = await readSentence(opened.page);
        assert.equal(got.text, sentence, label);
        assert.equal(got.hidden, 0, label);
        // The bar grows only when the sentence needs a second line.
        assert.equal(extra > 0, got.lines > 1, label);
        assert.ok(extra <= 3 * preset.rowHeight, label);
        if (name === "copy120") {
          assert.ok(got.lines >= 2, label);
        }
        await opened.page.screenshot({ path: join(outputDir, `teacher-${name}-${preset.name}.png`) });
        // The caret follows the typed text on the grid of the sentence.
        if (name === "copy120Typing") {
          await opened.page.locator(".answer-field").focus();
          await opened.page.keyboard.press("End");
          const caretLine = await opened.page.evaluate(() => {
            const field = document.querySelector(".answer-field");
            return { value: field.value.length, height: field.scrollHeight, box: field.clientHeight };
          });
          assert.ok(caretLine.height <= caretLine.box + 1, `${label}: the text area never scrolls apart from the sentence`);
        }
        assert.deepEqual(opened.problems, [], label);
        await opened.context.close();
      }
    }
  });

  test("a very long sentence and one of punctuation only keep the bar's layout", async () => {
    for (const preset of PRESETS) {
      for (const name of ["copyLong", "copyPunct"]) {
        const label = `${name} ${preset.name}`;
        const opened = await bar(preset);
        await opened.frame(sized(name, preset));
        const { height } = await followBarHeight(opened, preset);
        const got = await opened.page.evaluate(() => {
          const shell = document.querySelector(".shell").getBoundingClientRect();
          const menu = document.querySelector(".menu").getBoundingClientRect();
          const badge = document.querySelector(".badge-slot").getBoundingClientRect();
          return {
            inWindow: shell.bottom <= innerHeight + 0.5 && shell.right <= innerWidth + 0.5,
            menuInBar: menu.top >= shell.top && menu.bottom <= shell.bottom && menu.right <= shell.right,
            badgeInBar: badge.left >= shell.left && badge.top >= shell.top,
          };
        });
        assert.deepEqual(got, { inWindow: true, menuInBar: true, badgeInBar: true }, label);
        assert.ok(height <= preset.height + 3 * preset.rowHeight, label);
        await opened.page.screenshot({ path: join(outputDir, `teacher-${name}-${preset.name}.png`) });
        assert.deepEqual(opened.problems, [], label);
        await opened.context.close();
      }
    }
  });
});

describe("the translation as a hint", () => {
  test("its key is in the menu, and the hint is drawn beside the answer", async () => {
    for (const preset of PRESETS) {
      const opened = await bar(preset);
      await opened.frame(sized("copy32", preset));
      const before = await opened.page.evaluate(() => ({
        menu: [...document.querySelectorAll(".menu-item")].map((item) => item.textContent),
        hint: document.querySelector(".hint-slot").hidden,
      }));
      assert.ok(before.menu.includes("Ctrl 6提示"), preset.name);
      assert.equal(before.hint, true, preset.name);
      await opened.page.locator(".menu-item", { hasText: "提示" }).click();
      assert.deepEqual((await dispatched(opened)).at(-1).args.action, { type: "key", key: "6", meta: true });
      for (const [name, text, missing] of [["copy32Hint", SENTENCES[0].translation, false], ["copyLongHint", "本句暂无中文译文", true]]) {
        await opened.frame(sized(name, preset));
        const got = await opened.page.evaluate(() => {
          const hint = document.querySelector(".hint-slot");
          const shell = document.querySelector(".shell").getBoundingClientRect();
          const box = hint.getBoundingClientRect();
          const answer = document.querySelector(".answer-viewport").getBoundingClientRect();
          return {
            shown: !hint.hidden, text: hint.textContent, missing: hint.classList.contains("missing"),
            insideBar: box.top >= shell.top && box.bottom <= shell.bottom && box.right <= shell.right,
            // The answer keeps the larger part of the line.
            answerWider: answer.width > box.width,
          };
        });
        assert.deepEqual(got, { shown: true, text, missing, insideBar: true, answerWider: true }, `${name} ${preset.name}`);
      }
      assert.deepEqual(opened.problems, [], preset.name);
      await opened.context.close();
    }
  });
});

describe("typing", () => {
  test("the menu shrinks to its key caps while a sentence is answered, and comes back", async () => {
    for (const preset of PRESETS) {
      const opened = await bar(preset);
      const labels = () => opened.page.evaluate(() =>
        [...document.querySelectorAll(".menu-label")].map((label) => getComputedStyle(label).display !== "none"));
      const viewportWidth = () => opened.page.evaluate(() => document.querySelector(".answer-viewport").clientWidth);
      // Another screen's menu keeps its labels.
      await opened.frame(sized("missWrongLetters", preset));
      assert.ok((await labels()).every(Boolean), `${preset.name}: a miss's menu`);
      await opened.frame(sized("copy32", preset));
      assert.ok((await labels()).every((shown) => !shown), `${preset.name}: while answering`);
      const narrow = await viewportWidth();
      await opened.page.locator(".answer-field").focus();
      await opened.page.keyboard.type("Cou");
      assert.ok((await labels()).every((shown) => !shown), `${preset.name}: while typing`);
      // Ctrl held brings them back; let go, they give way again.
      await opened.page.keyboard.down("Control");
      assert.ok((await labels()).every(Boolean), `${preset.name}: Ctrl held`);
      await opened.page.keyboard.up("Control");
      assert.ok((await labels()).every((shown) => !shown), `${preset.name}: Ctrl let go`);
      // Under the pointer each button says its label (a tooltip: the
      // button stays where the pointer is).
      const titles = await opened.page.evaluate(() => [...document.querySelectorAll(".menu-item")]
        .map((item) => [item.title, item.querySelector(".menu-label").textContent]));
      assert.ok(titles.every(([title, label]) => title === label && title !== ""), preset.name);
      await opened.page.locator(".menu").hover();
      assert.ok((await labels()).every((shown) => !shown), `${preset.name}: hover`);
      await opened.page.keyboard.down("Control");
      assert.ok(await viewportWidth() < narrow, `${preset.name}: the labels take the answer's room`);
      await opened.page.keyboard.up("Control");
      await opened.page.screenshot({ path: join(outputDir, `teacher-menu-${preset.name}.png`) });
      assert.deepEqual(opened.problems, [], preset.name);
      await opened.context.close();
    }
  });

  test("Tab and Shift+Tab never take the caret from the answer", async () => {
    const preset = PRESETS[1];
    const opened = await bar(preset);
    await opened.frame(sized("copy32", preset));
    await opened.page.locator(".answer-field").focus();
    for (const k of ["Tab", "Shift+Tab", "Tab", "Tab"]) {
      await opened.page.keyboard.press(k);
      assert.equal(await opened.page.evaluate(() => document.activeElement.classList.contains("answer-field")), true, k);
    }
    // The letters typed next reach the answer.
    await opened.page.keyboard.type("Co");
    const inputs = (await dispatched(opened)).filter((m) => m.args.action.type === "input");
    assert.equal(inputs.at(-1).args.action.value, "Co");
    await opened.context.close();
  });
});
