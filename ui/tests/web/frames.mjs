// Real frames for the page tests: runs `praxilune --headless` against the
// development service (demo content of samples/) and collects the
// "panel-frame" events the panel controller sends, so the page is tested
// with exactly what the controller produces today rather than with
// hand-written fixtures that could drift from it.
//
// PRAXILUNE_BIN_DIR names the folder with praxilune and praxilune-devservice
// (the ctest registration sets it; default build/bin).
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { createInterface } from "node:readline";
import { repoRoot } from "./harness.mjs";

export const binDir = process.env.PRAXILUNE_BIN_DIR || join(repoRoot, "build", "bin");
const samples = process.env.PRAXILUNE_SAMPLES || join(repoRoot, "samples");

export function demoKey() {
  const line = readFileSync(join(samples, "api-keys.txt"), "utf8")
    .split("\n")
    .map((text) => text.trim())
    .find((text) => text !== "" && !text.startsWith("#"));
  if (!line) {
    throw new Error("samples/api-keys.txt holds no key");
  }
  return line;
}

// Starts the development service on a free loopback port; gives its base
// URL and a stop function.
export async function startDevService(content = samples) {
  const work = mkdtempSync(join(tmpdir(), "praxilune-devservice-"));
  const child = spawn(join(binDir, "praxilune-devservice"),
    ["--port", "0", "--content", content, "--progress-db", join(work, "progress.db")],
    { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`praxilune-devservice exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => resolve(line.trim()));
  });
  return {
    url: `http://127.0.0.1:${port}`,
    stop: () => {
      child.kill("SIGTERM");
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// One `praxilune --headless` run in fresh per-user folders, driven a line
// at a time: step(line) sends one input line and gives the frames it
// produced, so a scenario can read a frame (say, a blank's expected word)
// before choosing its next line. `prepare(appConfigDir)` may lay files in
// the app's configuration folder first.
export class HeadlessRun {
  // The recorded screens are those of the service's lessons: the built-in
  // library is left out unless `library` names its folder.
  static async start({ apiBase, prepare, library = "" } = {}) {
    const run = new HeadlessRun();
    run.home = mkdtempSync(join(tmpdir(), "praxilune-headless-"));
    const dirs = ["config", "cache", "data"].map((name) => join(run.home, name));
    for (const dir of dirs) {
      mkdirSync(dir, { recursive: true });
    }
    if (prepare) {
      prepare(join(dirs[0], "org.praxilune.desktop"));
    }
    const args = ["--headless"];
    if (apiBase) {
      args.push("--api-base", apiBase);
    }
    run.child = spawn(join(binDir, "praxilune"), args, {
      stdio: ["pipe", "pipe", "pipe"],
      env: {
        ...process.env,
        XDG_CONFIG_HOME: dirs[0],
        XDG_CACHE_HOME: dirs[1],
        XDG_DATA_HOME: dirs[2],
        PRAXILUNE_SPEECH_PROGRAM: "true",
        PRAXILUNE_URL_OPENER: "true",
        PRAXILUNE_LIBRARY_DIR: library,
      },
    });
    run.stderr = "";
    run.child.stderr.on("data", (chunk) => { run.stderr += chunk; });
    run.pending = [];
    run.waiters = [];
    run.frames = [];
    run.output = [];
    createInterface({ input: run.child.stdout }).on("line", (line) => {
      if (line.trim() === "") {
        return;
      }
      const parsed = JSON.parse(line);
      run.output.push(parsed);
      if (parsed.event === "panel-frame") {
        run.frames.push(parsed.payload);
      }
      const waiter = run.waiters[0];
      if (waiter && parsed.reply !== undefined && parsed.id === waiter.id) {
        run.waiters.shift();
        waiter.resolve();
      }
    });
    run.child.once("exit", (code) => {
      for (const waiter of run.waiters) {
        waiter.reject(new Error(`praxilune --headless exited with ${code}: ${run.stderr}`));
      }
    });
    run.sequence = 0;
    return run;
  }

  // Sends `line`, then a marker call whose reply shows that everything the
  // line started without a timer has been printed.
  async step(line) {
    const from = this.frames.length;
    const id = `sync-${++this.sequence}`;
    const done = new Promise((resolve, reject) => this.waiters.push({ id, resolve, reject }));
    this.child.stdin.write(JSON.stringify(line) + "\n" + JSON.stringify({ invoke: "get_panel_size", id }) + "\n");
    await done;
    return this.frames.slice(from);
  }

  async steps(lines) {
    const frames = [];
    for (const line of lines) {
      frames.push(...(await this.step(line)));
    }
    return frames;
  }

  async stop() {
    this.child.stdin.end();
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve() : this.child.once("exit", resolve)));
    rmSync(this.home, { recursive: true, force: true });
  }
}

// Script helpers.
export const invoke = (name, args) => (args ? { invoke: name, args } : { invoke: name });
export const act = (action) => invoke("panel_dispatch", { action });
export const key = (k, meta) => act(meta ? { type: "key", key: k, meta: true } : { type: "key", key: k });
export const input = (value) => act({ type: "input", value });

// The first frame of `frames` that satisfies `test`; throws naming `what`
// when there is none, so a changed controller fails loudly.
export function pickFirst(frames, what, test = () => true) {
  const found = frames.find(test);
  if (!found) {
    throw new Error(`no recorded frame: ${what}`);
  }
  return found;
}

// The last frame of `frames` that satisfies `test`, failing the same way.
export function pick(frames, what, test = () => true) {
  for (let i = frames.length - 1; i >= 0; i--) {
    if (test(frames[i])) {
      return frames[i];
    }
  }
  throw new Error(`no recorded frame: ${what}`);
}
