// The page test harness: ui/web served from a small static server on
// loopback, Debian's Chromium driven through playwright-core, and a stand-in
// for the native host's bridge that records the messages a page sends and
// answers them from a table.
//
// The stand-in mirrors what the desktop shell injects (host/gtk): a frozen
// `window.__praxilune` with the window label, listen and deliver, and the
// script message handler `window.webkit.messageHandlers.praxilune` whose
// postMessage takes {"name","args"} as JSON text and resolves with the
// answer's JSON text or rejects with an error text.
import { createServer } from "node:http";
import { existsSync, mkdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { tmpdir } from "node:os";

const here = fileURLToPath(new URL(".", import.meta.url));
export const repoRoot = resolve(here, "../../..");
export const pagesDir = join(repoRoot, "ui", "web");
export const chromiumPath = process.env.PRAXILUNE_CHROMIUM || "/usr/bin/chromium";

// Screenshots and other artefacts; the ctest registration points it into
// the build tree.
export const outputDir = process.env.PRAXILUNE_PAGE_TEST_OUTPUT || join(tmpdir(), "praxilune-page-tests");
mkdirSync(outputDir, { recursive: true });

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// Serves ui/web on 127.0.0.1 at a free port. The page's own policy allows
// only the praxilune: scheme the desktop shell serves from; here the same
// policy is kept with that scheme replaced by 'self', so inline scripts and
// styles are refused exactly as in the app.
export async function startStaticServer() {
  const server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
      if (path === "/favicon.ico") {
        response.writeHead(204).end(); // the browser asks; the app's pages have none
        return;
      }
      const file = normalize(join(pagesDir, path === "/" ? "index.html" : path));
      if (!file.startsWith(pagesDir + sep)) {
        response.writeHead(403).end();
        return;
      }
      let body = await readFile(file);
      if (file.endsWith("index.html")) {
        body = body.toString("utf8").replaceAll("praxilune:", "'self'");
      }
      response.writeHead(200, {
        "content-type": contentTypes[extname(file)] || "application/octet-stream",
        "cache-control": "no-store",
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(done)) };
}

export function chromiumAvailable() {
  return existsSync(chromiumPath);
}

export async function launchChromium(extraArgs = []) {
  const { chromium } = await import("playwright-core");
  // launch() gives every run a fresh temporary profile.
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--font-render-hinting=none",
      ...extraArgs,
    ],
  });
}

// Installed before any page script: the bridge stand-in. `config.answers`
// maps a message name to {ok: value} or {error: text}; unnamed messages
// answer null. `config.storage` is written into local storage first (only
// on the first page of a context, so a reload keeps what the page stored).
function installBridge(config) {
  const queued = [];
  const listeners = new Set();
  Object.defineProperty(window, "__praxilune", {
    value: Object.freeze({
      label: config.label,
      deliver(message) {
        if (listeners.size === 0) { queued.push(message); return; }
        for (const listener of listeners) { listener(message); }
      },
      listen(listener) {
        listeners.add(listener);
        while (queued.length > 0) { listener(queued.shift()); }
      },
    }),
  });
  const messages = [];
  const answers = { ...config.answers };
  window.__test = {
    messages,
    answers,
    // Every keydown as the window saw it after the page's own handlers.
    keys: [],
    // Hooks a test may set to time frames; see the measurement script.
    marks: [],
  };
  window.webkit = {
    messageHandlers: {
      praxilune: {
        postMessage(text) {
          const message = JSON.parse(text);
          messages.push(message);
          const answer = answers[message.name];
          if (answer && "error" in answer) {
            return Promise.reject(answer.error);
          }
          return Promise.resolve(JSON.stringify(answer && "ok" in answer ? answer.ok : null));
        },
      },
    },
  };
  try {
    if (config.storage && !sessionStorage.getItem("__seeded")) {
      sessionStorage.setItem("__seeded", "1");
      for (const [key, value] of Object.entries(config.storage)) {
        localStorage.setItem(key, value);
      }
    }
  } catch {
    // storage unavailable: the page reads defaults
  }
  // Registered once the page's scripts have run, so it comes after the
  // page's own window listener and sees whether it prevented the default.
  window.addEventListener("load", () => {
    window.addEventListener("keydown", (event) => {
      window.__test.keys.push({ key: event.key, meta: event.metaKey || event.ctrlKey, prevented: event.defaultPrevented });
    });
  });
}

// Opens index.html as the window `label` in a new browser context.
// Options: answers, storage (see installBridge), colorScheme ("dark" or
// "light"), viewport {width, height}, context (reuse a context, for pages
// that share local storage).
export async function openPage(browser, server, options = {}) {
  const {
    label = "main",
    answers = {},
    storage = null,
    colorScheme = "dark",
    viewport = { width: 760, height: 400 },
  } = options;
  const context = options.context || (await browser.newContext({ viewport, colorScheme, deviceScaleFactor: 1 }));
  const config = { label, answers: { get_panel_size: { ok: "comfortable" }, ...answers }, storage };
  const page = await context.newPage();
  await page.addInitScript(installBridge, config);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") {
      problems.push(`console error: ${message.text()}`);
    }
  });
  await page.goto(`${server.url}index.html?window=${encodeURIComponent(label)}`);
  await page.waitForFunction(() => document.getElementById("app") && document.getElementById("app").childElementCount > 0);
  return {
    page,
    context,
    problems,
    messages: () => page.evaluate(() => window.__test.messages.slice()),
    clearMessages: () => page.evaluate(() => { window.__test.messages.length = 0; }),
    keys: () => page.evaluate(() => window.__test.keys.slice()),
    deliver: (event, payload) =>
      page.evaluate(([event, payload]) => window.__praxilune.deliver({ event, target: "main", payload }), [event, payload]),
    // Delivers a "panel-frame" and waits until the page has drawn it.
    frame: async (frame) => {
      await page.evaluate((frame) => window.__praxilune.deliver({ event: "panel-frame", target: "main", payload: frame }), frame);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
    },
  };
}
