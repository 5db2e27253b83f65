// Typing through an input method in Chromium: real composition events from
// the DevTools protocol (Input.imeSetComposition for the preedit as a pinyin
// engine changes it, Input.insertText for its commit). The preedit never
// reaches the controller, a commit does once with the keys that composed it,
// the preedit is drawn neutral and underlined, nothing is submitted or
// hidden by a key that belongs to the composition, and the caret moves to
// the next sentence's field when the line is rebuilt.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchChromium, openPage, outputDir, repoRoot, startStaticServer } from "./harness.mjs";
import { recordFrames } from "./recorded_frames.mjs";

// The cases the engine's tests count (engine/tests/composition_test.cpp).
const table = JSON.parse(readFileSync(join(repoRoot, "engine", "tests", "data", "composition_cases.json"), "utf8"));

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

// A panel showing `frame` with its answer field focused, and an input
// method driving it. `again(frame)` draws a fresh field from another frame.
async function typingInto(frame) {
  const opened = await openPage(browser, server, { label: "main" });
  const again = async (next) => {
    await opened.frame(frames.sentenceResult); // the line goes, with its field
    await opened.frame(next);
    await opened.page.focus(".answer-field");
    await opened.clearMessages();
  };
  await again(frame);
  const cdp = await opened.context.newCDPSession(opened.page);
  // Lets the page's queued work (a commit sent after its composition
  // ended) run before anything is read.
  const settle = () => opened.page.evaluate(() => new Promise((done) => setTimeout(() => requestAnimationFrame(() => done()), 0)));
  const ime = {
    compose: (text) => cdp.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length }),
    commit: (text) => cdp.send("Input.insertText", { text }),
    cancel: () => cdp.send("Input.imeSetComposition", { text: "", selectionStart: 0, selectionEnd: 0 }),
  };
  const run = async (event) => {
    const [kind, text] = event;
    if (kind === "key") {
      await opened.page.keyboard.type(text);
    } else if (kind === "backspace") {
      await opened.page.keyboard.press("Backspace");
    } else if (kind === "compose") {
      await ime.compose(text);
    } else if (kind === "commit") {
      await ime.commit(text);
    } else if (kind === "cancel") {
      await ime.cancel();
    } else if (kind === "hide") {
      await opened.deliver("panel-hidden", null);
    } else {
      throw new Error(`unknown event ${kind}`);
    }
    await settle();
  };
  const sent = async () => (await opened.messages()).filter((m) => m.name !== "get_panel_size" && m.name !== "panel_bar_extra").map((m) =>
    (m.name === "panel_dispatch" ? m.args.action : { message: m.name }));
  const overlay = () => opened.page.evaluate(() => [...document.querySelector(".overlay").children].map((span) => {
    const style = getComputedStyle(span);
    return { char: span.textContent, status: span.className, line: style.textDecorationLine, decoration: style.textDecorationStyle, color: style.color };
  }));
  return { ...opened, cdp, ime, run, settle, sent, overlay, again };
}

describe("typing through an input method", () => {
  test("the shared cases: the page sends each commit once with its keys, never the preedit", async () => {
    assert.ok(table.cases.length >= 5);
    const typing = await typingInto(frames.dictationStart);
    for (const c of table.cases) {
      for (const name of ["dictationStart", "copyStart"]) {
        await typing.again(frames[name]);
        for (const event of c.events) {
          await typing.run(event);
        }
        assert.deepEqual(await typing.sent(), c.messages.map((m) => ({ type: "input", ...m })), `${c.name} (${name})`);
      }
    }
    assert.deepEqual(typing.problems, []);
    await typing.context.close();
  });

  test("the preedit is drawn neutral and underlined where it sits; the committed marks stay as sent", async () => {
    const frame = frames.dictationTyping;
    const marks = frame.state.inputMarks;
    assert.ok(marks.length > 0);
    const typing = await typingInto(frame);
    const before = await typing.overlay();
    await typing.ime.compose("y o");
    const during = await typing.overlay();
    assert.equal(during.length, marks.length + 3);
    assert.deepEqual(during.slice(0, marks.length).map((s) => [s.char, s.status]), marks.map((m) => [m.char, m.status]));
    const preedit = during.slice(marks.length);
    assert.deepEqual(preedit.map((s) => s.char), ["y", " ", "o"]);
    // Neutral: the text's own colour, a dotted underline; neither the right
    // colour nor the wrong one with its solid underline.
    const look = await typing.page.evaluate(() => {
      const probe = (className) => {
        const span = document.createElement("span");
        span.className = className;
        document.querySelector(".overlay").parentElement.append(span);
        const style = getComputedStyle(span);
        const seen = { color: style.color, decoration: style.textDecorationStyle, line: style.textDecorationLine };
        span.remove();
        return seen;
      };
      return { text: getComputedStyle(document.querySelector(".content")).color, right: probe("correct"), wrong: probe("incorrect") };
    });
    for (const span of preedit) {
      assert.equal(span.status, "composing");
      assert.equal(span.line, "underline");
      assert.equal(span.decoration, "dotted");
      assert.equal(span.color, look.text);
    }
    assert.notEqual(look.right.color, look.text);
    assert.notEqual(look.wrong.color, look.text);
    assert.notEqual(look.wrong.decoration, "dotted");
    // A frame that comes meanwhile (a toast, say) keeps the preedit drawn.
    await typing.frame({ ...frame, toast: "成绩已保存到本机" });
    assert.deepEqual((await typing.overlay()).map((s) => s.status), during.map((s) => s.status));
    await typing.page.screenshot({ path: join(outputDir, "composition-dictation.png") });
    // Cancelled: the marks as they were, nothing sent.
    await typing.ime.cancel();
    await typing.settle();
    assert.deepEqual(await typing.overlay(), before);
    assert.deepEqual(await typing.sent(), []);
    await typing.context.close();
  });

  test("copy: the preedit lies over the sentence's ghost at the caret, which keeps its length", async () => {
    const frame = frames.copyStart;
    const ghost = frame.state.ghost;
    const typing = await typingInto(frame);
    await typing.ime.compose("G o o");
    const during = await typing.overlay();
    assert.equal(during.length, ghost.length);
    assert.deepEqual(during.slice(0, 5).map((s) => [s.char, s.status]), [["G", "composing"], [" ", "composing"], ["o", "composing"], [" ", "composing"], ["o", "composing"]]);
    assert.deepEqual(during.slice(5).map((s) => [s.char, s.status]), ghost.slice(5).map((m) => [m.char, m.status]));
    await typing.page.screenshot({ path: join(outputDir, "composition-copy.png") });
    await typing.context.close();
  });

  test("keys that belong to a composition submit, skip and hide nothing", async () => {
    const typing = await typingInto(frames.dictationTyping);
    await typing.ime.compose("y o u");
    await typing.page.keyboard.press("Enter");
    await typing.page.keyboard.press("Escape");
    await typing.page.keyboard.press("Control+1");
    await typing.settle();
    assert.deepEqual(await typing.sent(), []);
    // Enter commits (the input method's), then Enter submits: the commit first.
    await typing.ime.commit("you");
    await typing.page.keyboard.press("Enter");
    await typing.settle();
    assert.deepEqual(await typing.sent(), [
      { type: "input", value: `${frames.dictationTyping.state.input}you`, composedKeys: 3 },
      { type: "submit" },
    ]);
    assert.deepEqual(typing.problems, []);
    await typing.context.close();
  });

  test("a new sentence's field takes the caret at once, and an open composition is dropped, not sent", async () => {
    const typing = await typingInto(frames.copyStart);
    await typing.ime.compose("x y");
    await typing.frame(frames.copySecond);
    const state = await typing.page.evaluate(() => ({
      focused: document.activeElement && document.activeElement.classList.contains("answer-field") ? "answer-field" : null,
      value: document.querySelector(".answer-field").value,
    }));
    assert.deepEqual(state, { focused: "answer-field", value: frames.copySecond.state.input });
    assert.deepEqual(await typing.sent(), []);
    // The next key reaches the new field, and a new composition works there.
    await typing.page.keyboard.type("W");
    await typing.ime.compose("e l");
    await typing.ime.commit("el");
    await typing.settle();
    const start = frames.copySecond.state.input;
    assert.deepEqual(await typing.sent(), [
      { type: "input", value: `${start}W` },
      { type: "input", value: `${start}Wel`, composedKeys: 2 },
    ]);
    await typing.context.close();
  });

  test("a composition the field loses with its focus is dropped, not committed with its syllable spaces", async () => {
    const typing = await typingInto(frames.dictationStart);
    await typing.ime.compose("G o");
    await typing.page.evaluate(() => document.querySelector(".answer-field").blur());
    await typing.settle();
    assert.equal(await typing.page.evaluate(() => document.querySelector(".answer-field").value), "");
    assert.deepEqual(await typing.sent(), []);
    // Back in the field, typing goes on as before.
    await typing.page.focus(".answer-field");
    await typing.ime.compose("G");
    await typing.ime.commit("G");
    await typing.settle();
    assert.deepEqual(await typing.sent(), [{ type: "input", value: "G", composedKeys: 1 }]);
    await typing.context.close();
  });

  test("the review run's field and a cloze blank send only commits too", async () => {
    for (const name of ["reviewPrompt", "clozeStart"]) {
      const typing = await typingInto(frames[name]);
      await typing.ime.compose("n");
      await typing.ime.compose("n i");
      await typing.ime.commit("你");
      await typing.settle();
      assert.deepEqual(await typing.sent(), [{ type: "input", value: "你", composedKeys: 2 }], name);
      await typing.context.close();
    }
  });
});

describe("a miss by full-width punctuation", () => {
  test("the result says the full stop must be English, beside the sentence", async () => {
    // The session's message (engine/tests/composition_test.cpp) on a miss.
    const frame = JSON.parse(JSON.stringify(frames.sentenceResult));
    frame.state.message = "句号请用英文 .";
    const opened = await openPage(browser, server, { label: "main" });
    await opened.frame(frame);
    const shown = await opened.page.evaluate(() => ({
      // The sentence is drawn word by word over the answer (the look at a
      // miss), the note beside it.
      answer: [...document.querySelectorAll(".miss-expected")].map((node) => node.textContent).filter((word) => word !== "\u00a0").join(" "),
      note: document.querySelector(".result-note")?.textContent ?? null,
      visible: (() => {
        const note = document.querySelector(".result-note");
        const box = note.getBoundingClientRect();
        return box.width > 0 && box.right <= window.innerWidth;
      })(),
    }));
    assert.deepEqual(shown, { answer: frame.state.answer, note: "句号请用英文 .", visible: true });
    await opened.page.screenshot({ path: join(outputDir, "result-full-stop.png") });
    // An ordinary miss has no note.
    await opened.frame(frames.sentenceResult);
    assert.equal(await opened.page.evaluate(() => document.querySelector(".result-note")), null);
    await opened.context.close();
  });
});
