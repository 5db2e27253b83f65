// End to end through praxilune-server: the server starts on an empty SQLite
// file; a learner signs up and makes a key on the server's pages in
// Chromium; the app in headless mode with that key and --api-base practises
// a stage and syncs; the learner's page shows the stars; a second headless
// app (another machine: its own folders) with the same key pulls them. Then
// the refusals that need the whole run: the revoked key, and the server's
// log, which must never hold the key or the password.
//
// Run by CTest (praxilune_server_e2e) with PRAXILUNE_BIN_DIR; exits 77 when
// Chromium or playwright-core is missing. With PRAXILUNE_E2E_DATABASE=postgresql
// (praxilune_server_e2e_postgresql) the same run uses a PostgreSQL 15 cluster
// the test makes in a temporary folder (as "nobody" when run as root:
// PostgreSQL refuses root), reached on a Unix socket there, and stops and
// removes at the end; it exits 77 when PostgreSQL 15 is not installed.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chownSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { createInterface } from "node:readline";
import { chromiumAvailable, chromiumPath, launchChromium, outputDir, repoRoot } from "./harness.mjs";

if (!chromiumAvailable()) {
  console.log(`server end-to-end test skipped: no Chromium at ${chromiumPath}`);
  process.exit(77);
}
try {
  await import("playwright-core");
} catch {
  console.log("server end-to-end test skipped: playwright-core is not installed (npm ci)");
  process.exit(77);
}

const onPostgres = process.env.PRAXILUNE_E2E_DATABASE === "postgresql";
const postgresBin = process.env.PRAXILUNE_POSTGRES_BIN || "/usr/lib/postgresql/15/bin";
if (onPostgres && !existsSync(join(postgresBin, "initdb"))) {
  console.log(`server end-to-end test on PostgreSQL skipped: no initdb in ${postgresBin}`);
  process.exit(77);
}

const binDir = process.env.PRAXILUNE_BIN_DIR;
assert.ok(binDir, "PRAXILUNE_BIN_DIR is set by the test registration");
const samples = join(repoRoot, "samples");
const root = mkdtempSync(join(tmpdir(), "praxilune-server-e2e-"));
const logFile = join(root, "server.log");
const name = "lily.wang";
const password = "晚上好 correct horse 42";

let server;
let log = "";
let base;
let browser;
let cluster; // the PostgreSQL cluster's folder, while it runs

// initdb and pg_ctl, as "nobody" when we are root.
function postgres(tool, args) {
  const asUser = {};
  if (process.getuid() === 0) {
    asUser.uid = Number(spawnSync("id", ["-u", "nobody"], { encoding: "utf8" }).stdout.trim());
    asUser.gid = Number(spawnSync("id", ["-g", "nobody"], { encoding: "utf8" }).stdout.trim());
  }
  const done = spawnSync(join(postgresBin, tool), args, { encoding: "utf8", cwd: cluster, ...asUser });
  assert.equal(done.status, 0, `${tool} failed: ${done.stdout}${done.stderr}`);
}

function startPostgres() {
  cluster = mkdtempSync(join(tmpdir(), "praxilune-e2e-pg-"));
  if (process.getuid() === 0) {
    const uid = Number(spawnSync("id", ["-u", "nobody"], { encoding: "utf8" }).stdout.trim());
    const gid = Number(spawnSync("id", ["-g", "nobody"], { encoding: "utf8" }).stdout.trim());
    chownSync(cluster, uid, gid);
  }
  const data = join(cluster, "data");
  postgres("initdb", ["-D", data, "-U", "praxilune", "-A", "trust", "-E", "UTF8", "--no-locale", "--no-sync"]);
  postgres("pg_ctl", ["-D", data, "-l", join(cluster, "server.log"), "-w", "-t", "120",
    "-o", `-k ${cluster} -c listen_addresses='' -F`, "start"]);
  return `postgresql://praxilune@/postgres?host=${encodeURIComponent(cluster)}`;
}

before(async () => {
  const database = onPostgres ? startPostgres() : join(root, "server.db");
  server = spawn(
    join(binDir, "praxilune-server"),
    ["--config", "/dev/null", "--port", "0", "--content", samples, "--database", database],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  server.stderr.on("data", (chunk) => {
    log += chunk.toString("utf8");
  });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: server.stdout });
    lines.once("line", resolve);
    server.once("exit", (code) => reject(new Error(`praxilune-server ended (${code}): ${log}`)));
  });
  base = `http://127.0.0.1:${port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once("exit", resolve));
    server.kill("SIGTERM");
    await ended;
  }
  writeFileSync(logFile, log);
  rmSync(root, { recursive: true, force: true });
  if (cluster) {
    try {
      postgres("pg_ctl", ["-D", join(cluster, "data"), "-m", "immediate", "-w", "stop"]);
    } finally {
      rmSync(cluster, { recursive: true, force: true });
    }
  }
});

// The app in headless mode on folders of its own, fed `lines`; its output
// lines parsed.
function runApp(machine, lines) {
  const home = join(root, machine);
  const result = spawnSync(join(binDir, "praxilune"), ["--headless", "--api-base", base], {
    input: lines.map((l) => (typeof l === "string" ? l : JSON.stringify(l))).join("\n") + "\n",
    env: {
      PATH: "/usr/bin:/bin",
      HOME: join(home, "home"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      PRAXILUNE_LIBRARY_DIR: "",
      PRAXILUNE_SPEECH_PROGRAM: "/bin/true",
      PRAXILUNE_URL_OPENER: "/bin/true",
      ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
      ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
    },
    encoding: "utf8",
    timeout: 120_000,
  });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => JSON.parse(l));
}

const dispatch = (action) => ({ invoke: "panel_dispatch", args: { action } });
const framesOf = (out) => out.filter((l) => l.event === "panel-frame").map((l) => l.payload);

async function api(key, path) {
  const response = await fetch(base + path, { headers: { Authorization: `Bearer ${key}` } });
  return { status: response.status, body: await response.json() };
}

let key;

test("a learner signs up and makes a key on the server's pages", async () => {
  const page = await browser.newPage();
  await page.goto(base + "/");
  assert.match(page.url(), /\/signin$/);
  await page.getByRole("link", { name: "注册" }).click();
  await page.getByLabel("用户名").fill(name);
  await page.getByLabel("密码").fill(password);
  await page.getByRole("button", { name: "注册" }).click();
  await page.waitForURL(/\/settings\/api-keys$/);
  await page.getByLabel("名称（例如：家里的电脑）").fill("家里的电脑");
  await page.getByRole("button", { name: "创建" }).click();
  key = (await page.locator("#new-key").textContent()).trim();
  assert.match(key, /^px_ak_[A-Za-z0-9_-]{43}$/);
  await page.screenshot({ path: join(outputDir, "server-new-key.png"), fullPage: true });
  // Shown once: the list names the key, the page after it never shows it.
  await page.goto(base + "/settings/api-keys");
  assert.equal(await page.locator("#new-key").count(), 0);
  assert.match(await page.locator("#keys").textContent(), /家里的电脑/);
  assert.doesNotMatch(await page.content(), new RegExp(key));
  await page.close();
});

test("the app practises a stage with that key, syncs, and the learner's page shows the stars", async () => {
  const catalogue = JSON.parse(readFileSync(join(samples, "catalogue.json"), "utf8"));
  const texts = catalogue.books[0].lessons[0].sentences.map((s) => s.text);
  const lines = [
    { invoke: "save_api_key", args: { value: key } },
    { invoke: "panel_mount" },
    dispatch({ type: "key", key: "1" }),
  ];
  for (const text of texts) {
    lines.push(dispatch({ type: "input", value: text }), { advance: 2000 });
  }
  const frames = framesOf(runApp("first", lines));
  const intro = frames.find((f) => f.state.status === "stageIntro");
  assert.ok(intro, "the stage intro was shown");
  assert.equal(intro.state.lesson.level, "beginner");
  assert.equal(intro.state.lesson.sublevel, "1-1");
  const result = frames.find((f) => f.state.status === "stageResult");
  assert.ok(result, "the stage was finished");
  const stars = result.state.stars;
  assert.ok(stars > 0);

  const pulled = await api(key, "/api/v1/app/progress");
  assert.equal(pulled.status, 200);
  assert.equal(pulled.body.progress.beginner["1-1"].stage1.best_stars, stars);
  assert.equal(pulled.body.totalStars, stars);

  const page = await browser.newPage();
  await page.goto(base + "/signin");
  await page.getByLabel("用户名").fill(name);
  await page.getByLabel("密码").fill(password);
  await page.getByRole("button", { name: "登录" }).click();
  await page.waitForURL(/\/progress$/);
  assert.equal(await page.locator("#total-stars").textContent(), String(stars));
  const row = page.locator('tr[data-lesson="beginner/1-1"]');
  assert.equal(await row.locator("td").nth(1).textContent(), String(stars)); // 抄写
  assert.equal(await row.locator(".lesson-stars").textContent(), String(stars));
  assert.match(await page.locator("#last-sync").textContent(), /^最近同步：\d{4}-\d\d-\d\d \d\d:\d\d UTC$/);
  await page.screenshot({ path: join(outputDir, "server-progress.png"), fullPage: true });
  await page.close();
});

test("a second machine with the same key pulls the stars", async () => {
  const out = runApp("second", [
    { invoke: "save_api_key", args: { value: key } },
    { invoke: "panel_mount" },
    dispatch({ type: "openCourseSelect" }),
    dispatch({ type: "selectBook", number: 1 }),
  ]);
  const frames = framesOf(out);
  const lessons = frames.findLast((f) => Array.isArray(f.state.courses) && f.state.courses.length > 0);
  assert.ok(lessons, "the lesson list was shown");
  const first = lessons.state.courses.find((c) => c.sublevel === "1-1");
  const pulled = await api(key, "/api/v1/app/progress");
  assert.ok(pulled.body.totalStars > 0);
  assert.equal(first.stars, pulled.body.totalStars, JSON.stringify(first));
});

test("a revoked key is refused at once, and the log holds no key and no password", async () => {
  const page = await browser.newPage();
  await page.goto(base + "/signin");
  await page.getByLabel("用户名").fill(name);
  await page.getByLabel("密码").fill(password);
  await page.getByRole("button", { name: "登录" }).click();
  await page.goto(base + "/settings/api-keys");
  page.once("dialog", (dialog) => dialog.accept());
  await page.getByRole("button", { name: "撤销" }).click();
  await page.waitForLoadState();
  assert.match(await page.textContent("body"), /还没有 API key/);
  await page.close();
  const refused = await api(key, "/api/v1/app/courses");
  assert.equal(refused.status, 401);
  assert.equal(refused.body.error, "unknown API key");

  assert.match(log, /POST \/api\/v1\/app\/progress 200/, "the log has the run's requests");
  // The run used the database it was meant to.
  assert.match(log, onPostgres ? /; database postgresql:\/\/praxilune@\/postgres\?host=/ : /; database \/.*server\.db /);
  for (const secret of [key, key.slice(6), password, encodeURIComponent(password)]) {
    assert.equal(log.includes(secret), false, "a secret in the log");
  }
  assert.doesNotMatch(log, /px_session=|Authorization|Cookie/i);
});
