// The named frames the panel tests draw, recorded from the headless app
// against the development service's demo content: one practice run through
// every status, and the start-up failures with their setup hints.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { HeadlessRun, act, demoKey, input, invoke, key, pick, pickFirst, startDevService } from "./frames.mjs";

const withStatus = (status, more = () => true) => (frame) => frame.state.status === status && more(frame);

async function practiceRun(apiBase, frames) {
  const run = await HeadlessRun.start({ apiBase });
  try {
    await run.step(invoke("save_api_key", { value: demoKey() }));
    let got = await run.step(invoke("panel_mount"));
    frames.booting = got[0];
    frames.lessonLoading = pick(got, "lesson loading", withStatus("lessonLoading"));
    frames.stageIntro = pick(got, "stage intro", withStatus("stageIntro"));
    frames.practiceMenu = pick(await run.step(key("2")), "practice menu", withStatus("practiceMenu"));
    frames.stageFilterMenu = pick(await run.step(key("1")), "stage filter", withStatus("stageFilterMenu"));
    await run.step(key("1"));
    frames.rangeModeMenu = pick(await run.step(key("2")), "range mode", withStatus("rangeModeMenu"));
    await run.step(key("1"));
    await run.step(key("3"));

    // Copy: a fresh sentence, a typo, then the whole lesson.
    frames.copyStart = pick(await run.step(key("1")), "copy", withStatus("answering"));
    const first = frames.copyStart.state.ghost.map((mark) => mark.char).join("");
    // Command 4 makes the sentence a review card and takes it off again;
    // the toast is let go before typing on.
    frames.copyMarked = pick(await run.step(key("4", true)), "copy marked", withStatus("answering", (f) => f.reviewMarked === true));
    frames.copyUnmarked = pick(await run.step(key("4", true)), "copy unmarked", withStatus("answering", (f) => f.reviewMarked === false));
    await run.step({ advance: 2200 });
    frames.copyTypo = pick(await run.step(input(first.slice(0, 14) + "Hwo")), "copy typo", withStatus("answering"));
    let last = frames.copyTypo;
    for (let guard = 0; last.state.status === "answering" && guard < 10; guard++) {
      const sentence = last.state.ghost.map((mark) => mark.char).join("");
      got = await run.step(input(sentence));
      last = got[got.length - 1];
      if (last.state.status === "answering" && !frames.copySecond) {
        frames.copySecond = last;
      }
    }
    frames.stageResult = pick(got, "copy stage result", withStatus("stageResult"));

    // Dictation: a wrong answer, then finish the stage with ⌘3.
    await run.step({ advance: 1200 });
    frames.dictationIntro = pick(run.frames, "dictation intro", withStatus("stageIntro", (f) => f.state.stage === "dictation"));
    frames.dictationStart = pick(await run.step(key("1")), "dictation", withStatus("answering"));
    // The translation asked for as a hint (Command 6).
    frames.dictationHint = pick(await run.step(key("6", true)), "dictation hint", withStatus("answering", (f) => f.hint !== null));
    frames.dictationTyping = pick(await run.step(input("I am fine, thank")), "dictation typing", withStatus("answering"));
    frames.sentenceResult = pick(await run.step(act({ type: "submit" })), "sentence result", withStatus("sentenceResult"));
    // The look at the miss waits for the learner (错误时停留 is on by default).
    await run.step({ advance: 1500 });
    await run.step(key("Enter"));
    // The next sentence heard again slowly (its attempt is left by ⌘3).
    frames.dictationSlow = pick(await run.step(key("5", true)), "slow replay", withStatus("answering", (f) => f.speed === 0.75 && f.voice > 0));
    await run.step(key("3", true));
    await run.step({ advance: 1200 });

    // Review: the missed sentence is a card, due at once; the stage intro
    // offers it. A skip, the retyping, then (a minute later) a right answer.
    const withReview = (phase) => (frame) => frame.review && frame.review.phase === phase;
    frames.reviewIntro = pick(run.frames, "stage intro with review", withStatus("stageIntro", (f) => f.state.menu.length === 5));
    frames.reviewPrompt = pick(await run.step(key("5")), "review prompt", withReview("answering"));
    frames.reviewTyping = pick(await run.step(input("I am fx")), "review typing", withReview("answering"));
    frames.reviewRetype = pick(await run.step(key("1", true)), "review retype", withReview("retyping"));
    const sentence = frames.reviewRetype.review.answer;
    frames.reviewRetyping = pick(await run.step(input(sentence.slice(0, 6))), "retyping", withReview("retyping"));
    frames.reviewAgain = pick(await run.step(input(sentence)), "review again", withReview("result"));
    frames.reviewDone = pick(await run.step(key("1")), "review done", (f) => f.review === null && f.toast !== "");
    await run.step({ advance: 60000 });
    await run.step(key("5"));
    frames.reviewResult = pick(await run.step(input(sentence)), "review result", withReview("result"));
    frames.reviewEasy = pick(await run.step(key("2")), "review easy", withReview("result"));
    await run.step(key("Enter"));

    // Cloze: the first blank filled, the second one typed into.
    frames.clozeStart = pick(await run.step(key("1")), "cloze", withStatus("answering", (f) => f.state.stage === "cloze"));
    let cloze = frames.clozeStart;
    for (let guard = 0; guard < 6 && !frames.clozeSecondBlank; guard++) {
      const blanks = cloze.state.cloze.segments.filter((segment) => segment.type === "blank");
      const active = cloze.state.cloze.segments[cloze.state.cloze.activeBlankIndex].blank;
      if (blanks.length < 2) {
        // One blank only: take the next sentence's plan.
        got = await run.step(input(active.expected));
        await run.step({ advance: 1500 });
        cloze = pick(run.frames, "next cloze", withStatus("answering"));
        continue;
      }
      got = await run.step(input(active.expected));
      const next = got[got.length - 1];
      frames.clozeSecondBlank = pick(await run.step(input(next.state.cloze.segments[next.state.cloze.activeBlankIndex].blank.expected.slice(0, 1) + "z")),
        "second blank", withStatus("answering"));
    }
    await run.step(key("3", true));
    got = await run.step({ advance: 1200 });
    frames.levelResult = pick(run.frames, "level result", withStatus("levelResult"));

    // The course selector: books, a book's lessons, a search.
    frames.books = pick(await run.step(act({ type: "openCourseSelect" })), "books", withStatus("courseSelect"));
    frames.booksSecond = pick(await run.step(key("ArrowDown")), "books highlight", withStatus("courseSelect"));
    frames.courses = pick(await run.step(act({ type: "selectBook", number: 1 })), "courses", withStatus("courseSelect"));
    frames.coursesNone = pick(await run.step(input("zzzzqqq")), "no match", withStatus("courseSelect"));
    frames.coursesSearch = pick(await run.step(input("咖啡")), "search", withStatus("courseSelect"));
    frames.output = run.output;
  } finally {
    await run.stop();
  }
}

// Start-up without a catalogue: the onboarding and, in the selector, the
// setup hint for one reason; the retry's loading frame too.
async function failureRun(name, options, frames) {
  const run = await HeadlessRun.start(options);
  try {
    if (options.key) {
      await run.step(invoke("save_api_key", { value: options.key }));
    }
    const got = await run.step(invoke("panel_mount"));
    frames[`onboarding-${name}`] = pick(got, `onboarding ${name}`, withStatus("onboarding"));
    // Opening the selector after a failed start also retries: its first
    // frame shows the hint, the next ones the retry loading.
    const opened = await run.step(act({ type: "openCourseSelect" }));
    frames[`setup-${name}`] = pickFirst(opened, `setup ${name}`, withStatus("courseSelect", (f) => !f.coursesLoading));
    if (name === "missing-key") {
      frames["setup-loading"] = pickFirst(opened, "setup loading", withStatus("courseSelect", (f) => f.coursesLoading));
    }
  } finally {
    await run.stop();
  }
}

let recorded = null;

// Gives {name: frame}; the recording runs once per test process. The frames
// are also written to the output folder for a look.
export function recordFrames(outputDir) {
  if (!recorded) {
    recorded = (async () => {
      const service = await startDevService();
      const frames = {};
      try {
        await practiceRun(service.url, frames);
        await failureRun("missing-key", { apiBase: service.url }, frames);
        await failureRun("invalid-key", { apiBase: service.url, key: "px_ak_this-key-was-never-issued" }, frames);
        // Nothing listens on port 9 of loopback (discard, never served here).
        await failureRun("unavailable", { apiBase: "http://127.0.0.1:9", key: demoKey() }, frames);
        await failureRun("read-error", {
          apiBase: service.url,
          // A folder where the key file should be: reading it fails.
          prepare: (appConfig) => mkdirSync(join(appConfig, "api-key"), { recursive: true }),
        }, frames);
      } finally {
        service.stop();
      }
      if (outputDir) {
        writeFileSync(join(outputDir, "recorded-frames.json"), JSON.stringify(frames, null, 1));
      }
      return frames;
    })();
  }
  return recorded;
}
