// Keystroke-to-painted-frame latency of the panel view in Chromium, for a
// 200-character dictation sentence (a benchmark; it asserts nothing).
//
// The frames are recorded from `praxilune --headless` against the dev
// service serving a one-lesson catalogue with that sentence; the stand-in
// bridge answers each typed prefix's "input" with the recorded frame after
// one task, as the real bridge does after its round trip. The page's latency
// probe measures inside the page; the floor is the same round trip with an
// empty frame handler.
//
//   PRAXILUNE_BIN_DIR=build/bin node ui/tests/web/latency_bench.mjs [rounds]
import { copyFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { launchChromium, repoRoot, startStaticServer } from "./harness.mjs";
import { HeadlessRun, act, demoKey, input, invoke, key, pick, startDevService } from "./frames.mjs";

const rounds = Number(process.argv[2] || 3);
const words = "the quick brown fox jumps over a lazy dog while seven bright stars shine above quiet hills and every learner keeps typing calm clear sentences until the whole line flows";
let sentence = "";
for (let i = 0; sentence.length < 200; i++) {
  sentence += (i ? " " : "") + words.split(" ")[i % 29];
}
sentence = sentence.slice(0, 199) + ".";

async function recordTyping() {
  const content = mkdtempSync(join(tmpdir(), "praxilune-bench-content-"));
  mkdirSync(join(content, "audio"));
  copyFileSync(join(repoRoot, "samples", "api-keys.txt"), join(content, "api-keys.txt"));
  // Any recording will do: a dictation sentence without one is skipped.
  copyFileSync(join(repoRoot, "samples", "audio", "beginner-1-1-1.mp3"), join(content, "audio", "beginner-1-1-1.mp3"));
  writeFileSync(join(content, "catalogue.json"), JSON.stringify({
    books: [{ level: "beginner", title: "基准", lessons: [{ sublevel: "1-1", title: "长句", sentences: [{ text: sentence }] }] }],
  }));
  const service = await startDevService(content);
  const run = await HeadlessRun.start({ apiBase: service.url });
  try {
    await run.step(invoke("save_api_key", { value: demoKey() }));
    await run.step(invoke("panel_mount"));
    await run.step(act({ type: "setConfig", config: { stageFilter: "dictation" } }));
    const start = pick(await run.step(key("1")), "dictation", (f) => f.state.status === "answering");
    const byValue = { "": start };
    for (let i = 1; i <= sentence.length - 1; i++) {
      const value = sentence.slice(0, i);
      byValue[value] = pick(await run.step(input(value)), `typed ${i}`, (f) => f.state.status === "answering");
    }
    return { start, byValue };
  } finally {
    await run.stop();
    service.stop();
    rmSync(content, { recursive: true, force: true });
  }
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

async function measure(browser, server, recorded, emptyHandler) {
  const context = await browser.newContext({ viewport: { width: 760, height: 400 } });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  await page.addInitScript(({ frames }) => {
    const listeners = new Set();
    Object.defineProperty(window, "__praxilune", {
      value: Object.freeze({
        label: "main",
        deliver(message) { for (const listener of listeners) { listener(message); } },
        listen(listener) { listeners.add(listener); },
      }),
    });
    window.__praxiluneLatency = { samples: [], emptyHandler: false };
    window.webkit = { messageHandlers: { praxilune: { postMessage(text) {
      const message = JSON.parse(text);
      const action = message.args && message.args.action;
      if (action && action.type === "input" && frames[action.value]) {
        window.__praxilune.deliver({ event: "panel-frame", payload: frames[action.value] });
      }
      return Promise.resolve("null");
    } } } };
  }, { frames: recorded.byValue });
  await page.goto(`${server.url}index.html?window=main`);
  await page.evaluate((frame) => window.__praxilune.deliver({ event: "panel-frame", payload: frame }), recorded.start);
  await page.waitForSelector(".answer-field");
  // The floor: from here on frames arrive but are not drawn.
  await page.evaluate((empty) => { window.__praxiluneLatency.emptyHandler = empty; }, emptyHandler);
  // Keystrokes are made inside the page (a key-down, then the field's new
  // value and its input event, as the browser does), one after the other's
  // frame has been painted: injected through the automation protocol they
  // queue behind its acknowledgements and measure that instead.
  const typed = sentence.slice(0, sentence.length - 1);
  for (let round = 0; round < rounds; round++) {
    await page.fill(".answer-field", "");
    await page.evaluate((frame) => window.__praxilune.deliver({ event: "panel-frame", payload: frame }), recorded.start);
    await page.evaluate(async (typed) => {
      const field = document.querySelector(".answer-field");
      field.focus();
      const probe = window.__praxiluneLatency;
      for (let i = 0; i < typed.length; i++) {
        // A typist's keys fall anywhere within the display's 16.7 ms frame.
        await new Promise((done) => setTimeout(done, Math.random() * 17));
        const painted = probe.samples.length + 1;
        field.dispatchEvent(new KeyboardEvent("keydown", { key: typed[i], bubbles: true }));
        field.value = typed.slice(0, i + 1);
        field.setSelectionRange(i + 1, i + 1);
        field.dispatchEvent(new InputEvent("input", { bubbles: true, data: typed[i], inputType: "insertText" }));
        while (probe.samples.length < painted) {
          await new Promise((done) => setTimeout(done, 1));
        }
      }
    }, typed);
  }
  const { samples, work } = await page.evaluate(() => ({ samples: window.__praxiluneLatency.samples, work: window.__praxiluneLatency.work }));
  await context.close();
  // The first keystrokes warm the engine up.
  return { painted: stats(samples.slice(20)), work: stats(work.slice(20)) };
}

const recorded = await recordTyping();
const server = await startStaticServer();
// A headless window counts as hidden to the scheduler, which would then
// run animation frames and timers once a second.
const browser = await launchChromium(["--disable-background-timer-throttling",
  "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows"]);
try {
  const full = await measure(browser, server, recorded, false);
  const floor = await measure(browser, server, recorded, true);
  const show = (s) => `median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms, max ${s.max.toFixed(2)} ms over ${s.n} keystrokes`;
  console.log(`sentence of ${sentence.length} characters`);
  console.log("key-down to the next painted frame:");
  console.log(`  panel view:    ${show(full.painted)}`);
  console.log(`  empty handler: ${show(floor.painted)}`);
  console.log("key-down to the frame handled (input event, bridge, drawing; no paint):");
  console.log(`  panel view:    ${show(full.work)}`);
  console.log(`  empty handler: ${show(floor.work)}`);
} finally {
  await browser.close();
  await server.close();
}
