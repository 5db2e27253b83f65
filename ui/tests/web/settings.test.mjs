// The settings page in a real browser: tabs and their keys, shortcut
// recording from key events, the key flows' messages, the size roll-back,
// the shelf's figures and texts, import messages, and a screenshot of each
// tab in both themes. The controller's side is played by delivering the
// "settings-state" events it would send.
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

const MB = 1024 * 1024;

// A state as the controller sends it after a reload with the demo service:
// one lesson cached with its audio, one custom book imported.
function sampleState(overrides = {}) {
  const service = (level, sublevel, title, extra = {}) => ({
    level, sublevel, title, unlocked: true, stars: 0, source: "remote",
    lessonCached: false, audioCount: 0, audioBytes: 0, ...extra,
  });
  const lessonRows = [
    service("beginner", "1-1", "初级 · 打招呼", { stars: 4, lessonCached: true, audioCount: 4, audioBytes: 0.3 * MB }),
    service("beginner", "1-2", "初级 · 在咖啡馆", { stars: 3 }),
    service("beginner", "1-3", "初级 · 问路"),
    service("intermediate", "2-1", "中级 · 预约看医生"),
    { level: "local:travel", sublevel: "l1", title: "Travel English · Greetings", unlocked: true, stars: 6,
      completed: true, source: "local", bookId: "travel", bookTitle: "Travel English",
      lessonCached: true, audioCount: 0, audioBytes: 0 },
    { level: "local:travel", sublevel: "l2", title: "Travel English · Food", unlocked: true, stars: 0,
      completed: false, source: "local", bookId: "travel", bookTitle: "Travel English",
      lessonCached: true, audioCount: 0, audioBytes: 0 },
  ];
  return {
    loaded: true, version: "9.8.7", keyConfigured: true, keyPrefix: "px_ak_", keysPageUrl: "https://praxilune.org/settings/api-keys",
    keySaves: 0, totalStars: 12, lastSyncAt: Date.UTC(2026, 11, 15, 8, 30),
    shelf: [
      { level: "beginner", number: "01", title: "日常英语入门", subtitle: "学习服务 · 成绩同步",
        local: false, lessons: 3, stars: 7, maxStars: 18, completed: 0, cached: 1, audioCount: 4, audioBytes: 0.3 * MB },
      { level: "intermediate", number: "02", title: "日常英语进阶", subtitle: "学习服务 · 成绩同步",
        local: false, lessons: 1, stars: 0, maxStars: 6, completed: 0, cached: 0, audioCount: 0, audioBytes: 0 },
      { level: "local:travel", number: "L1", title: "Travel English", subtitle: "纯本地 · 3 句 · 系统朗读",
        local: true, bookId: "travel", lessons: 2, stars: 6, maxStars: 12, completed: 1, cached: 2, audioCount: 0, audioBytes: 0 },
    ],
    lessonRows,
    customBooks: [{ bookId: "travel", title: "Travel English", importedAt: 1, lessonCount: 2, sentenceCount: 3, stars: 6, completedLessons: 1 }],
    refreshing: false, importing: false, cachingLesson: "", message: "", messageId: 0,
    courseTemplate: {
      columns: "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,sentence_id,english,chinese",
      example: "1,my-course,我的英语课程,lesson-1,第一课 问候,日常生活,1,s1,Good morning.,早上好。",
    },
    ...overrides,
  };
}

// The browser asks the test server for a favicon the pages do not have.
const pageProblems = (app) => app.problems.filter((p) => !p.includes("404 (Not Found)"));

async function openSettings(options = {}) {
  const app = await openPage(browser, server, {
    label: "settings",
    viewport: { width: 420, height: 560 },
    ...options,
    answers: { get_shortcuts: { ok: { toggle: "Shift+Alt+B", hide: "Shift+Alt+H" } }, ...(options.answers || {}) },
  });
  app.state = async (state) => {
    await app.page.evaluate((payload) => window.__praxilune.deliver({ event: "settings-state", target: "settings", payload }), state);
    await app.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
  };
  app.message = () => app.page.evaluate(() => {
    const line = document.querySelector(".settings-message");
    return line.hidden ? "" : line.textContent;
  });
  app.sent = async (name) => (await app.messages()).filter((m) => m.name === name);
  app.answer = (name, answer) => app.page.evaluate(([name, answer]) => { window.__test.answers[name] = answer; }, [name, answer]);
  return app;
}

describe("settings page", () => {
  test("starts by mounting the controller and asking for shortcuts and size", async () => {
    const app = await openSettings({ answers: { get_panel_size: { ok: "large" } } });
    const names = (await app.messages()).map((m) => m.name);
    for (const name of ["settings_mount", "get_shortcuts", "get_panel_size"]) {
      assert.ok(names.includes(name), name);
    }
    const readHeader = () => app.page.evaluate(() => ({
      mark: document.querySelector(".settings-mark").textContent,
      product: document.querySelector(".settings-product").textContent,
      heading: document.querySelector("h1").textContent,
      version: document.querySelector(".settings-version").textContent,
      size: document.documentElement.getAttribute("data-panel-size"),
      stored: localStorage.getItem("praxilune-panel-size"),
    }));
    // The version is the one the controller's state carries, not a copy.
    assert.deepEqual(await readHeader(), { mark: "P", product: "PRAXILUNE", heading: "设置", version: "", size: "large", stored: "large" });
    await app.state(sampleState());
    assert.equal((await readHeader()).version, "v9.8.7");
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("tabs: roles, labels, arrows with wrap-around, Home and End", async () => {
    const app = await openSettings();
    const { page } = app;
    const tabs = await page.evaluate(() => ({
      list: [document.querySelector("[role=tablist]").getAttribute("aria-label")],
      buttons: [...document.querySelectorAll("[role=tab]")].map((b) => [b.id, b.textContent, b.getAttribute("aria-controls"), b.getAttribute("aria-selected")]),
      panel: [document.querySelector("[role=tabpanel]").id, document.querySelector("[role=tabpanel]").getAttribute("aria-labelledby")],
    }));
    assert.deepEqual(tabs, {
      list: ["设置分类"],
      buttons: [
        ["settings-tab-courses", "课程", "settings-panel-courses", "true"],
        ["settings-tab-preferences", "偏好", "settings-panel-preferences", "false"],
        ["settings-tab-account", "账户与同步", "settings-panel-account", "false"],
        ["settings-tab-stats", "统计", "settings-panel-stats", "false"],
      ],
      panel: ["settings-panel-courses", "settings-tab-courses"],
    });

    const active = () => page.evaluate(() => [
      document.querySelector("[role=tab][aria-selected=true]").id,
      document.activeElement.id,
      document.querySelector("[role=tabpanel]").id,
    ]);
    await page.focus("#settings-tab-courses");
    const steps = [
      ["ArrowRight", "preferences"], ["ArrowRight", "account"], ["ArrowRight", "stats"], ["ArrowRight", "courses"],
      ["ArrowLeft", "stats"], ["Home", "courses"], ["End", "stats"], ["ArrowLeft", "account"],
    ];
    for (const [key, tab] of steps) {
      await page.keyboard.press(key);
      assert.deepEqual(await active(), [`settings-tab-${tab}`, `settings-tab-${tab}`, `settings-panel-${tab}`], key);
    }
    // Other keys pass through.
    await page.keyboard.press("ArrowDown");
    const last = (await app.keys()).at(-1);
    assert.equal(last.key, "ArrowDown");
    assert.equal(last.prevented, false);
    await app.context.close();
  });

  test("shortcut fields record accelerators from key presses", async () => {
    const app = await openSettings();
    const { page } = app;
    await page.click("#settings-tab-preferences");
    const field = (label) => page.locator(`input[aria-label="${label}"]`);
    // Keys are named as Linux desktops write them, in GTK's order.
    assert.equal(await field("呼出学习条快捷键").inputValue(), "Shift+Alt+B");
    assert.equal(await field("隐藏学习条快捷键").inputValue(), "Shift+Alt+H");
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".settings-kbd")].map((k) => k.textContent)),
      ["Esc", "Ctrl+K", "Ctrl+1 / Ctrl+2 / Ctrl+3"]);

    const cases = [
      { keys: "Alt+Shift+KeyB", shown: "Shift+Alt+B" },  // recorded as Alt+Shift+B (sent below)
      { keys: "Meta+Space", shown: "Super+Space" },
      { keys: "KeyK", shown: "Super+Space" },        // a lone letter records nothing
      { keys: "Shift", shown: "Super+Space" },       // a lone modifier records nothing
      { keys: "Control+Alt+Digit3", shown: "Ctrl+Alt+3" },
      { keys: "Control+F5", shown: "Ctrl+F5" },
      { keys: "Control+Shift+ArrowUp", shown: "Shift+Ctrl+Up" },
      { keys: "Tab", shown: "Shift+Ctrl+Up" },       // swallowed: focus stays
    ];
    await field("呼出学习条快捷键").focus();
    for (const c of cases) {
      await page.keyboard.press(c.keys);
      assert.equal(await field("呼出学习条快捷键").inputValue(), c.shown, c.keys);
    }
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "呼出学习条快捷键");
    // Texts from the host's shortcut file may use any of its parser's spellings.
    const shown = await page.evaluate(async () => {
      const { showAccelerator } = await import("./views/settings.js");
      return ["ctrl+shift+b", "Option+Cmd+KeyK", "CmdOrCtrl+Digit1", "Control + Alt + Esc", "Shift++", "F5"].map(showAccelerator);
    });
    assert.deepEqual(shown, ["Shift+Ctrl+B", "Alt+Super+K", "Super+1", "Ctrl+Alt+Esc", "Shift++", "F5"]);

    await field("呼出学习条快捷键").focus();
    await page.keyboard.press("Alt+Shift+KeyB");
    await app.clearMessages();
    await page.click("text=保存快捷键");
    await page.waitForSelector(".settings-shortcut-message");
    assert.deepEqual((await app.sent("set_shortcuts")).map((m) => m.args), [{ toggle: "Alt+Shift+B", hide: "Shift+Alt+H" }]);
    assert.equal(await page.textContent(".settings-shortcut-message"), "快捷键已更新并生效");

    await app.answer("set_shortcuts", { error: "注册 Alt+Shift+B 失败：HotKey already registered: Alt+Shift+B" });
    await page.click("text=保存快捷键");
    await page.waitForFunction(() => document.querySelector(".settings-shortcut-message").textContent.startsWith("注册"));
    assert.equal(await page.textContent(".settings-shortcut-message"), "注册 Alt+Shift+B 失败：HotKey already registered: Alt+Shift+B");
    await app.context.close();
  });

  test("panel size: chosen at once, rolled back when the host refuses", async () => {
    const app = await openSettings();
    const { page } = app;
    await page.click("#settings-tab-preferences");
    const pressed = () => page.evaluate(() => ({
      button: document.querySelector('[aria-label="学习条大小"] [aria-pressed=true]').dataset.value,
      root: document.documentElement.getAttribute("data-panel-size"),
      stored: localStorage.getItem("praxilune-panel-size"),
    }));
    await page.click('[aria-label="学习条大小"] [data-value="large"]');
    await page.waitForFunction(() => document.querySelector(".settings-message").textContent !== "");
    assert.deepEqual(await pressed(), { button: "large", root: "large", stored: "large" });
    assert.equal(await app.message(), "学习条已切换为宽敞尺寸");

    await app.answer("set_panel_size", { error: "main window not found" });
    await page.click('[aria-label="学习条大小"] [data-value="compact"]');
    await page.waitForFunction(() => document.querySelector(".settings-message").textContent === "学习条尺寸更新失败");
    assert.deepEqual(await pressed(), { button: "large", root: "large", stored: "large" });
    const sizes = (await app.sent("set_panel_size")).map((m) => m.args.size);
    assert.deepEqual(sizes, ["large", "compact"]);

    // Theme and opacity are the page's own preferences.
    await page.click('[aria-label="显示主题"] [data-value="light"]');
    await page.locator('.settings-slider[aria-label="学习条透明度"]').fill("50");
    const prefs = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute("data-theme"),
      storedTheme: localStorage.getItem("praxilune-theme"),
      opacity: localStorage.getItem("praxilune-panel-opacity"),
      slider: [document.querySelector(".settings-slider").min, document.querySelector(".settings-slider").max, document.querySelector(".settings-slider").step],
      hint: [...document.querySelectorAll(".settings-hint")].map((p) => p.textContent).find((t) => t.includes("当前")),
    }));
    assert.deepEqual(prefs, { theme: "light", storedTheme: "light", opacity: "0.5", slider: ["30", "100", "5"], hint: "长时间阅读建议保持 85% 以上（当前 50%）" });
    await app.context.close();
  });

  test("desired retention: the controller's value, changes by keys and by dragging, a refused change read again", async () => {
    for (const theme of ["dark", "light"]) {
      const app = await openSettings({
        storage: { "praxilune-theme": theme },
        answers: { get_desired_retention: { ok: 0.85 }, set_desired_retention: { ok: 0.86 } },
      });
      const { page } = app;
      await page.click("#settings-tab-preferences");
      const slider = page.locator('input[aria-label="目标记忆率"]');
      await page.waitForFunction(() => !document.querySelector('input[aria-label="目标记忆率"]').disabled);
      if (theme === "dark") {
        // Before the controller answers: no figure, and nothing to move.
        const unknown = await openSettings({ answers: { get_desired_retention: { error: "not yet" } } });
        await unknown.page.click("#settings-tab-preferences");
        assert.deepEqual(await unknown.page.evaluate(() => {
          const input = document.querySelector('input[aria-label="目标记忆率"]');
          return [input.closest(".settings-group").querySelector("h2").textContent, input.disabled];
        }), ["目标记忆率", true]);
        await unknown.context.close();
      }
      const shown = () => page.evaluate(() => {
        const input = document.querySelector('input[aria-label="目标记忆率"]');
        const group = input.closest(".settings-group");
        return {
          heading: group.querySelector("h2").textContent,
          hint: group.querySelector(".settings-hint").textContent,
          value: input.value, range: [input.min, input.max, input.step], valueText: input.getAttribute("aria-valuetext"),
        };
      });
      assert.deepEqual(await shown(), {
        heading: "目标记忆率 85%", hint: "调高则复习来得更早、更勤，忘得更少；调低则复习更少，但会忘得更多",
        value: "85", range: ["80", "97", "1"], valueText: "85%",
      });
      await page.screenshot({ path: join(outputDir, `settings-retention-${theme}.png`) });
      if (theme === "light") {
        await app.context.close();
        continue;
      }

      // Keys move it a step at a time, as on the opacity slider, and each
      // step is sent; what is drawn is what the controller answered.
      await slider.focus();
      await page.keyboard.press("ArrowRight");
      await page.waitForFunction(() => document.querySelector(".settings-group h2") && [...document.querySelectorAll("h2")].some((h) => h.textContent === "目标记忆率 86%"));
      await app.answer("set_desired_retention", { ok: 0.97 });
      await page.keyboard.press("End");
      await page.waitForFunction(() => [...document.querySelectorAll("h2")].some((h) => h.textContent === "目标记忆率 97%"));
      assert.deepEqual((await app.sent("set_desired_retention")).map((m) => m.args), [{ value: 0.86 }, { value: 0.97 }]);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "目标记忆率");

      // A drag (fill: input events, then one change) sends the value it settles on.
      await app.clearMessages();
      await app.answer("set_desired_retention", { ok: 0.8 });
      await slider.fill("80");
      await page.waitForFunction(() => [...document.querySelectorAll("h2")].some((h) => h.textContent === "目标记忆率 80%"));
      assert.deepEqual((await app.sent("set_desired_retention")).map((m) => m.args), [{ value: 0.8 }]);

      // Refused (the database cannot be written): said so, and the stored value shown again.
      await app.answer("set_desired_retention", { error: "database is locked" });
      await app.answer("get_desired_retention", { ok: 0.8 });
      await app.clearMessages();
      await slider.fill("90");
      await page.waitForFunction(() => document.querySelector(".settings-message").textContent === "目标记忆率保存失败");
      await page.waitForFunction(() => document.querySelector('input[aria-label="目标记忆率"]').value === "80");
      assert.deepEqual((await app.messages()).map((m) => m.name), ["set_desired_retention", "get_desired_retention"]);
      assert.equal((await shown()).heading, "目标记忆率 80%");
      assert.deepEqual(pageProblems(app), []);
      await app.context.close();
    }
  });

  test("start at login: the switch shows the entry, changes it, says why it failed and reads it again on focus", async () => {
    const app = await openSettings({ answers: { get_autostart: { ok: false }, set_autostart: { ok: true } } });
    const { page } = app;
    await page.click("#settings-tab-preferences");
    const toggle = page.locator('[role=switch][aria-label="登录时启动"]');
    await page.waitForFunction(() => !document.querySelector("[role=switch]").disabled);
    assert.equal(await toggle.getAttribute("aria-checked"), "false");

    await toggle.click();
    await page.waitForFunction(() => document.querySelector("[role=switch]").getAttribute("aria-checked") === "true");
    assert.equal(await app.message(), "已开启登录时启动");
    assert.deepEqual((await app.sent("set_autostart")).map((m) => m.args), [{ enabled: true }]);

    // The host refuses: its reason is shown and the switch shows the file again.
    await app.answer("set_autostart", { error: "无法关闭登录时启动：Is a directory" });
    await app.answer("get_autostart", { ok: true });
    await toggle.click();
    await page.waitForFunction(() => document.querySelector(".settings-message").textContent.startsWith("无法关闭"));
    assert.equal(await app.message(), "无法关闭登录时启动：Is a directory");
    assert.equal(await toggle.getAttribute("aria-checked"), "true");

    // The entry removed outside the app: the window's next focus shows it off.
    await app.answer("get_autostart", { ok: false });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForFunction(() => document.querySelector("[role=switch]").getAttribute("aria-checked") === "false");
    await page.screenshot({ path: join(outputDir, "settings-autostart.png") });
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("Enter in the key field saves it, but not an Enter that belongs to an input method's composition", async () => {
    const app = await openSettings();
    const { page } = app;
    await app.state(sampleState({ keyConfigured: false, lastSyncAt: null, totalStars: 0 }));
    await page.click("#settings-tab-account");
    const field = page.locator('input[aria-label="Praxilune API key"]');
    await field.fill("px_ak_typed");
    await app.clearMessages();
    // The input method's Enter: as Chromium gives it, and as WebKit may after
    // the composition ended (key code 229).
    await field.evaluate((node) => {
      node.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true }));
      node.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 229, bubbles: true, cancelable: true }));
    });
    assert.deepEqual(await app.sent("settings_save_key"), []);
    await field.press("Enter");
    assert.deepEqual((await app.sent("settings_save_key")).map((m) => m.args), [{ value: "px_ak_typed" }]);
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("a message about the typed key goes once the field is edited; an outcome stays", async () => {
    const app = await openSettings();
    const { page } = app;
    await app.state(sampleState({ keyConfigured: false, lastSyncAt: null, totalStars: 0 }));
    await page.click("#settings-tab-account");
    const field = page.locator('input[aria-label="Praxilune API key"]');
    const cases = [
      { message: "API key 无效或不完整，请粘贴创建后显示的完整 key", messageCause: "typedKey", stays: false },
      { message: "无法连接服务验证 API key，请检查服务地址和网络", messageCause: "typedKey", stays: false },
      { message: "同步完成", messageCause: "", stays: true },
      { message: "已保存的 API key 不完整，请重新创建并粘贴完整 key", messageCause: "storedKey", stays: true },
    ];
    let id = 10;
    for (const c of cases) {
      await field.fill("px_ak_first");
      await app.state(sampleState({ keyConfigured: false, message: c.message, messageCause: c.messageCause, messageId: ++id }));
      assert.equal(await app.message(), c.message, c.message);
      await field.press("Backspace");
      assert.equal(await app.message(), c.stays ? c.message : "", c.message);
      assert.equal(await page.locator(".settings-message").isVisible(), c.stays, c.message);
    }
    // The window shown again asks the controller to look at the causes.
    await app.clearMessages();
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    assert.deepEqual((await app.messages()).map((m) => m.name), ["settings_shown"]);
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("the key: save paths, the key page and sync", async () => {
    const app = await openSettings({ answers: { open_api_keys_page: { error: "无法打开 API key 创建页面" } } });
    const { page } = app;
    await app.state(sampleState({ keyConfigured: false, lastSyncAt: null, totalStars: 0 }));
    await page.click("#settings-tab-account");
    const field = page.locator('input[aria-label="Praxilune API key"]');
    assert.equal(await field.getAttribute("type"), "password");
    assert.equal(await field.getAttribute("placeholder"), "px_ak_…");
    assert.equal(await page.textContent(".settings-hint"), "首次学习前必须配置 API key");
    assert.equal(await page.textContent(".settings-last-sync"), "尚未同步");
    assert.equal(await page.isDisabled("text=立即同步"), true);
    assert.equal(await page.locator("button", { hasText: /^清除$/ }).count(), 0);

    let id = 0;
    const flows = [
      { typed: "px_ak_short", messages: ["API key 无效或不完整，请粘贴创建后显示的完整 key"], saved: false },
      { typed: " px_ak_AAAA ", messages: ["无法连接服务验证 API key，请检查服务地址和网络"], saved: false },
      { typed: "px_ak_good", messages: ["API key 已保存到本地配置文件", "正在同步…", "同步完成"], saved: true },
    ];
    for (const flow of flows) {
      await field.fill(flow.typed);
      await app.clearMessages();
      await page.click("button:text-is('保存')");
      assert.deepEqual((await app.sent("settings_save_key")).map((m) => m.args), [{ value: flow.typed }], flow.typed);
      for (const message of flow.messages) {
        id += 1;
        await app.state(sampleState({
          keyConfigured: flow.saved, keySaves: flow.saved ? 1 : 0, message, messageId: id,
          lastSyncAt: flow.saved ? Date.UTC(2026, 11, 15, 8, 30) : null, totalStars: flow.saved ? 12 : 0,
        }));
        assert.equal(await app.message(), message);
      }
      assert.equal(await field.inputValue(), flow.saved ? "" : flow.typed, flow.typed);
    }
    assert.equal(await page.textContent(".settings-hint"), "已配置，成绩将自动同步");
    assert.equal(await page.textContent(".settings-total"), "★ 12");
    // In the Chinese locale's form: year/month/day, the 24-hour clock.
    assert.match(await page.textContent(".settings-last-sync"), /^上次同步 2026\/12\/1[56] \d{1,2}:30:00$/);
    await app.clearMessages();
    await page.click("text=立即同步");
    await page.click("button:text-is('清除')");
    assert.deepEqual((await app.messages()).map((m) => m.name), ["settings_sync", "settings_clear_key"]);

    // The key page: through the host; when that fails, a new browser window.
    const link = page.locator(".settings-link");
    assert.equal(await link.textContent(), "创建 API key\u00a0↗");
    await page.evaluate(() => {
      window.__opened = [];
      window.open = (...args) => { window.__opened.push(args); return null; };
    });
    await link.click();
    await page.waitForFunction(() => window.__opened.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__opened),
      [["https://praxilune.org/settings/api-keys", "_blank", "noopener"]]);
    assert.equal((await app.sent("open_api_keys_page")).length, 1);
    assert.equal(page.url().includes("index.html"), true, "the link itself does not navigate");
    // The desktop shell refuses new windows: the address is on the message
    // line, whole and selectable, for the learner to copy.
    assert.equal(await app.message(), "无法打开 API key 创建页面，请复制地址到浏览器打开：https://praxilune.org/settings/api-keys");
    const line = await page.evaluate(() => {
      const node = document.querySelector(".settings-message");
      const range = document.createRange();
      range.selectNodeContents(node);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return { selected: getSelection().toString(), fits: node.scrollWidth <= node.clientWidth };
    });
    assert.deepEqual(line, { selected: "无法打开 API key 创建页面，请复制地址到浏览器打开：https://praxilune.org/settings/api-keys", fits: true });
    await page.screenshot({ path: join(outputDir, "settings-key-page-address.png") });
    await app.context.close();
  });

  test("the shelf: figures, texts, the book view and Escape", async () => {
    const app = await openSettings();
    const { page } = app;
    // Nothing known of the service and no local book: no card, a line
    // that says where the books come from.
    await app.state(sampleState({ shelf: [], lessonRows: [], customBooks: [] }));
    const cards = () => page.evaluate(() => [...document.querySelectorAll(".settings-card")].map((c) => ({
      label: c.getAttribute("aria-label"), text: c.innerText.replace(/\s+/g, " ").trim(),
    })));
    assert.deepEqual(await cards(), []);
    assert.equal(await page.textContent(".settings-shelf .settings-empty"),
      "还没有课程：在「账户与同步」保存 API key 后刷新目录，或导入本地课程。");
    await page.screenshot({ path: join(outputDir, "settings-shelf-empty.png") });
    // The service's books with nothing in them yet, titled as its catalogue titles them.
    await app.state(sampleState({
      shelf: sampleState().shelf.slice(0, 2).map((b) => ({ ...b, lessons: 0, stars: 0, maxStars: 0, cached: 0, audioCount: 0, audioBytes: 0 })),
      lessonRows: [], customBooks: [],
    }));
    assert.deepEqual(await cards(), [
      { label: "打开 日常英语入门，共 0 课", text: "01 日常英语入门 学习服务 · 成绩同步 ★ 0/0 0 课 · 已缓存 0 课 音频 0 · 0 KB ›" },
      { label: "打开 日常英语进阶，共 0 课", text: "02 日常英语进阶 学习服务 · 成绩同步 ★ 0/0 0 课 · 已缓存 0 课 音频 0 · 0 KB ›" },
    ]);
    assert.equal(await page.locator(".settings-shelf .settings-empty").count(), 0);
    await page.click(".settings-card >> nth=0");
    assert.equal(await page.textContent(".settings-empty"), "当前书籍暂无课程，请刷新目录后重试。");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".settings-card").count(), 2);

    await app.state(sampleState({ cachingLesson: "beginner/1-2" }));
    const all = await cards();
    assert.deepEqual(all[0].text, "01 日常英语入门 学习服务 · 成绩同步 ★ 7/18 3 课 · 已缓存 1 课 音频 4 · 0.3 MB ›");
    assert.deepEqual(all[2], {
      label: "打开 Travel English，共 2 课",
      text: "L1 Travel English 纯本地 · 3 句 · 系统朗读 ★ 6/12 完成 1/2 课 · 纯本地 使用系统朗读 ›",
    });
    assert.equal(await page.textContent(".settings-import h3"), "导入本地课程");

    await page.click('[data-level="beginner"]');
    const book = await page.evaluate(() => ({
      head: document.querySelector(".settings-book-head").innerText.replace(/\s+/g, " ").trim(),
      rows: [...document.querySelectorAll(".settings-lesson")].map((li) => ({
        title: li.querySelector(".settings-lesson-title").textContent,
        detail: li.querySelector(".settings-lesson-detail").textContent,
        buttons: [...li.querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-label"), b.disabled]),
      })),
      bar: [...document.querySelectorAll(".settings-book-bar button")].map((b) => b.textContent),
    }));
    assert.deepEqual(book, {
      head: "01 日常英语入门 学习服务 · 成绩同步 · 3 课 · ★ 7/18",
      rows: [
        { title: "初级 · 打招呼", detail: "★ 4/6 · 课文已缓存 · 音频 4 个 / 0.3 MB",
          buttons: [["缓存到本地", "缓存 初级 · 打招呼 到本地", false], ["清除", "清除 初级 · 打招呼 本地缓存", false]] },
        { title: "初级 · 在咖啡馆", detail: "★ 3/6 · 课文未缓存 · 音频 0 个 / 0 KB",
          buttons: [["缓存中…", "缓存 初级 · 在咖啡馆 到本地", true]] },
        { title: "初级 · 问路", detail: "★ 0/6 · 课文未缓存 · 音频 0 个 / 0 KB",
          buttons: [["缓存到本地", "缓存 初级 · 问路 到本地", false]] },
      ],
      bar: ["← 返回课程", "刷新目录"],
    });
    // Sizes below 0.1 MB are counted in KB (24 KB would read "0.0 MB").
    for (const [bytes, shown] of [[1, "1 KB"], [24 * 1024, "24 KB"], [0.1 * MB - 600, "102 KB"],
      [0.1 * MB, "0.1 MB"], [1.25 * MB, "1.3 MB"]]) {
      const rows = sampleState().lessonRows.map((r, i) => (i === 0 ? { ...r, audioBytes: bytes } : r));
      const shelf = sampleState().shelf.map((b, i) => (i === 0 ? { ...b, audioBytes: bytes } : b));
      await app.state(sampleState({ lessonRows: rows, shelf }));
      assert.equal(await page.textContent(".settings-lesson-detail >> nth=0"), `★ 4/6 · 课文已缓存 · 音频 4 个 / ${shown}`, `${bytes} bytes`);
      await page.keyboard.press("Escape");
      assert.match(await page.innerText(".settings-card >> nth=0"), new RegExp(`音频 4 · ${shown}`), `${bytes} bytes`);
      await page.click('[data-level="beginner"]');
    }
    await app.state(sampleState());
    await app.clearMessages();
    await page.click('button[aria-label="缓存 初级 · 问路 到本地"]');
    await page.click('button[aria-label="清除 初级 · 打招呼 本地缓存"]');
    assert.deepEqual((await app.messages()).map((m) => [m.name, m.args]), [
      ["settings_cache_lesson", { level: "beginner", sublevel: "1-3" }],
      ["settings_clear_lesson", { level: "beginner", sublevel: "1-1" }],
    ]);
    await app.state(sampleState({ refreshing: true }));
    assert.equal(await page.isDisabled("text=刷新中…"), true);

    await page.click("text=← 返回课程");
    await page.click('[data-level="local:travel"]');
    const local = await page.evaluate(() => [...document.querySelectorAll(".settings-lesson-detail")].map((d) => d.textContent));
    assert.deepEqual(local, ["★ 6/6 · 已完成 · 纯本地 · 系统朗读", "★ 0/6 · 未完成 · 纯本地 · 系统朗读"]);
    await app.clearMessages();
    await page.click("text=删除本地课程");
    assert.deepEqual(await app.sent("settings_delete_book").then((m) => m.map((x) => x.args)), [{ bookId: "travel" }]);
    // Deleted: the book is gone from the shelf, the view returns to it.
    const shelf = sampleState().shelf.slice(0, 2);
    await app.state(sampleState({ shelf, customBooks: [], message: "已删除本地课程「Travel English」及其成绩", messageId: 5 }));
    assert.equal(await page.locator(".settings-card").count(), 2);
    assert.equal(await app.message(), "已删除本地课程「Travel English」及其成绩");

    // Another tab closes the open book.
    await page.click('[data-level="beginner"]');
    await page.click("#settings-tab-account");
    await page.click("#settings-tab-courses");
    assert.equal(await page.locator(".settings-card").count(), 2);
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("a state arriving mid-drag, mid-click or mid-typing leaves the learner's elements alone", async () => {
    const app = await openSettings();
    const { page } = app;
    await app.state(sampleState());
    // Marks the element a test is using, to tell whether a redraw kept it.
    const mark = (selector) => page.evaluate((selector) => { document.querySelector(selector).__kept = true; }, selector);
    const kept = (selector) => page.evaluate((selector) => document.querySelector(selector).__kept === true, selector);
    let id = 20;
    const another = () => app.state(sampleState({ cachingLesson: "beginner/1-3", message: "正在缓存…", messageId: ++id }));

    // The opacity slider: a drag to about 35 % with a state in the middle
    // ends where the same drag ends without one.
    await page.click("#settings-tab-preferences");
    await page.evaluate(() => { document.querySelector("[role=tabpanel]").scrollTop = 30; });
    const box = await page.locator('.settings-slider[aria-label="学习条透明度"]').boundingBox();
    const at = (percent) => box.x + ((percent - 30) / 70) * box.width;
    const y = box.y + box.height / 2;
    const drag = async (midway) => {
      await page.mouse.move(at(90), y);
      await page.mouse.down();
      await page.mouse.move(at(65), y, { steps: 4 });
      await midway();
      await page.mouse.move(at(35), y, { steps: 4 });
      await page.mouse.up();
      return page.evaluate(() => [document.querySelector(".settings-slider").value, localStorage.getItem("praxilune-panel-opacity")]);
    };
    const undisturbed = await drag(async () => {});
    assert.ok(Number(undisturbed[0]) <= 40, `the drag reached ${undisturbed[0]}`);
    await mark(".settings-slider");
    assert.deepEqual(await drag(another), undisturbed);
    assert.equal(await kept(".settings-slider"), true);
    assert.equal(await page.evaluate(() => document.querySelector("[role=tabpanel]").scrollTop), 30);
    assert.ok((await page.textContent(".settings-group:nth-child(3) .settings-hint")).endsWith(`（当前 ${undisturbed[0]}%）`));

    // Buttons pressed before a state and released after it still act.
    const presses = [
      { tab: "courses", button: ".settings-import [data-focus=import]", sent: ["settings_import", {}] },
      { tab: "courses", button: ".settings-import [data-focus=template]", sent: ["settings_save_template", {}] },
      { tab: "courses", book: "beginner", button: 'button[aria-label="缓存 初级 · 在咖啡馆 到本地"]', sent: ["settings_cache_lesson", { level: "beginner", sublevel: "1-2" }] },
      { tab: "account", button: "button:text-is('立即同步')", sent: ["settings_sync", {}] },
    ];
    for (const press of presses) {
      await page.click(`#settings-tab-${press.tab}`);
      if (press.book) {
        await page.click(`[data-level="${press.book}"]`);
      }
      await app.clearMessages();
      const target = await page.locator(press.button).boundingBox();
      await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2);
      await page.mouse.down();
      await another();
      await page.mouse.up();
      await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      assert.deepEqual((await app.messages()).map((m) => [m.name, m.args]), [press.sent], press.button);
    }

    // A half-typed key keeps its field, focus, text and caret.
    const field = 'input[aria-label="Praxilune API key"]';
    await page.click(field);
    await page.keyboard.type("px_ak_half");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await mark(field);
    await another();
    assert.deepEqual(await page.evaluate((field) => {
      const node = document.querySelector(field);
      return [node.__kept === true, document.activeElement === node, node.value, node.selectionStart];
    }, field), [true, true, "px_ak_half", 8]);
    await page.keyboard.type("f");
    assert.equal(await page.inputValue(field), "px_ak_haflf");
    assert.equal(await app.message(), `正在缓存…`);
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("loaded again (the shell drops the page while its window is hidden), it comes back as it was left", async () => {
    const app = await openSettings();
    const { page } = app;
    const reload = async (state) => {
      await page.reload();
      await page.waitForFunction(() => document.getElementById("app").childElementCount > 0);
      await app.state(state);
    };
    const shown = () => page.evaluate(() => ({
      tab: document.querySelector("[role=tab][aria-selected=true]").id,
      book: document.querySelector(".settings-book-head h2")?.textContent ?? null,
      key: document.querySelector('input[aria-label="Praxilune API key"]')?.value ?? null,
      message: document.querySelector(".settings-message").hidden ? "" : document.querySelector(".settings-message").textContent,
    }));
    const cases = [
      {
        name: "account tab with a key half typed and a message shown",
        state: sampleState({ message: "同步完成", messageId: 3 }),
        act: async () => {
          await page.click("#settings-tab-account");
          await page.locator('input[aria-label="Praxilune API key"]').fill("px_ak_half");
        },
      },
      {
        name: "a book open on the courses tab",
        state: sampleState({ message: "同步完成", messageId: 3 }),
        act: async () => {
          await page.click("#settings-tab-courses");
          await page.click('.settings-card >> nth=0');
        },
      },
      {
        name: "the statistics tab",
        state: sampleState({ message: "同步完成", messageId: 3 }),
        act: async () => { await page.click("#settings-tab-stats"); },
      },
    ];
    for (const { name, state, act } of cases) {
      await app.state(state);
      await act();
      const before = await shown();
      await reload(state);
      assert.deepEqual(await shown(), before, name);
      const names = (await app.messages()).map((m) => m.name);
      assert.ok(names.includes("settings_mount"), name);
      assert.equal(names.includes("stats_load"), before.tab === "settings-tab-stats", name);
    }
    // A new key saved meanwhile empties the kept field, as it would have.
    await page.click("#settings-tab-account");
    await page.locator('input[aria-label="Praxilune API key"]').fill("px_ak_half");
    await reload(sampleState({ keySaves: 1, message: "API key 已保存到本地配置文件", messageId: 4 }));
    assert.deepEqual(await shown(), {
      tab: "settings-tab-account", book: null, key: "", message: "API key 已保存到本地配置文件",
    });
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("import: the control and its messages", async () => {
    const app = await openSettings();
    const { page } = app;
    await app.state(sampleState());
    await app.clearMessages();
    await page.click("text=选择 CSV");
    assert.equal((await app.sent("settings_import")).length, 1);
    const steps = [
      { importing: true, message: "正在校验 2 个课程文件…" },
      { importing: false, message: "导入失败：CSV 缺少字段：chinese" },
      { importing: true, message: "正在校验 1 个课程文件…" },
      { importing: false, message: "已导入 1 本本地课程，共 2 课、3 句；数据不会上传" },
    ];
    let id = 10;
    for (const step of steps) {
      await app.state(sampleState({ importing: step.importing, message: step.message, messageId: ++id }));
      assert.equal(await app.message(), step.message);
      const button = page.locator(".settings-import [data-focus=import]");
      assert.equal(await button.textContent(), step.importing ? "导入中…" : "选择 CSV");
      assert.equal(await button.isDisabled(), step.importing);
    }
    await app.context.close();
  });

  test("import: the columns, an example row and the template", async () => {
    for (const theme of ["dark", "light"]) {
      const app = await openSettings({ storage: { "praxilune-theme": theme } });
      const { page } = app;
      const state = sampleState();
      await app.state(state);
      const lines = await page.locator(".settings-import-line").allTextContents();
      assert.deepEqual(lines, [state.courseTemplate.columns, state.courseTemplate.example]);
      // The long header row wraps inside the box instead of widening the page.
      const widths = await page.evaluate(() => {
        const box = document.querySelector(".settings-import").getBoundingClientRect();
        const line = document.querySelector(".settings-import-line").getBoundingClientRect();
        return { box: box.right, line: line.right, page: document.documentElement.scrollWidth, view: window.innerWidth };
      });
      assert.ok(widths.line <= widths.box, JSON.stringify(widths));
      assert.ok(widths.page <= widths.view, JSON.stringify(widths));
      await page.screenshot({ path: join(outputDir, `settings-import-${theme}.png`) });
      await app.clearMessages();
      await page.click("text=下载模板");
      assert.deepEqual((await app.sent("settings_save_template")).map((m) => m.args), [{}]);
      // The template stays on offer while an import runs.
      await app.state(sampleState({ importing: true, message: "正在校验 1 个课程文件…", messageId: 5 }));
      assert.equal(await page.locator(".settings-import [data-focus=template]").isDisabled(), false);
      const saved = "课程模板已保存为「praxilune-课程模板.csv」，填好后用“选择 CSV”导入";
      await app.state(sampleState({ message: saved, messageId: 6 }));
      assert.equal(await app.message(), saved);
      assert.deepEqual(pageProblems(app), []);
      await app.context.close();
    }
  });

  test("an unusable database: the notice above the tabs and its button", async () => {
    const notice = "本地数据库无法使用（file is not a database），新的成绩无法保存。可将它移到一旁并新建数据库，原文件会保留。";
    for (const theme of ["dark", "light"]) {
      const app = await openSettings({ storage: { "praxilune-theme": theme } });
      const { page } = app;
      await app.state(sampleState({ databaseNotice: "" }));
      assert.equal(await page.locator(".settings-database").isVisible(), false);
      await app.state(sampleState({ databaseNotice: notice }));
      assert.equal(await page.locator(".settings-database").getAttribute("role"), "alert");
      assert.equal(await page.locator(".settings-database p").textContent(), notice);
      await page.screenshot({ path: join(outputDir, `settings-database-${theme}.png`) });
      // Another state with the same notice keeps the button the learner may be pressing.
      const button = await page.locator(".settings-database button").elementHandle();
      await app.state(sampleState({ databaseNotice: notice, message: "正在同步…", messageId: 3 }));
      assert.equal(await button.evaluate((node) => node.isConnected), true);
      await page.click("text=移开并新建数据库");
      assert.equal((await app.sent("settings_set_database_aside")).length, 1);
      const kept = "已新建本地数据库，原文件保留为 /home/l/.config/org.praxilune.desktop/praxilune-damaged-20260101T083000Z.db";
      await app.state(sampleState({ databaseNotice: "", message: kept, messageId: 4 }));
      assert.equal(await page.locator(".settings-database").isVisible(), false);
      assert.equal(await app.message(), kept);
      assert.deepEqual(pageProblems(app), []);
      await app.context.close();
    }
  });

  test("screenshots of every tab in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      const app = await openSettings({ storage: { "praxilune-theme": theme } });
      const { page } = app;
      await app.state(sampleState({ message: "初级 · 打招呼 已可离线学习", messageId: 1 }));
      for (const tab of ["courses", "preferences", "account"]) {
        await page.click(`#settings-tab-${tab}`);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
        await page.screenshot({ path: join(outputDir, `settings-${tab}-${theme}.png`) });
        if (tab === "preferences") {
          await page.evaluate(() => { document.querySelector("[role=tabpanel]").scrollTop = 10000; });
          await page.screenshot({ path: join(outputDir, `settings-shortcuts-${theme}.png`) });
        }
      }
      await page.click("#settings-tab-courses");
      await page.click('[data-level="beginner"]');
      await page.screenshot({ path: join(outputDir, `settings-book-${theme}.png`) });
      assert.deepEqual(pageProblems(app), []);
      await app.context.close();
    }
  });
});

// The built-in library's books as the controller lists them: after the
// service's, local, never deleted, only hidden from the course list.
describe("the built-in library on the shelf", () => {
  const libraryBook = (id, number, title, lessons, sentences, extra = {}) => ({
    level: `local:library:${id}`, number, title, subtitle: `内置课程 · ${sentences} 句 · 纯本地`,
    local: true, bookId: id, builtIn: true, hidden: false, recordings: false, lessons, stars: 0, maxStars: lessons * 6,
    completed: 0, cached: lessons, audioCount: 0, audioBytes: 0, ...extra,
  });
  const libraryRow = (id, sublevel, title, extra = {}) => ({
    level: `local:library:${id}`, sublevel, title: `内置课程：${title}`, unlocked: true, stars: 0,
    completed: false, source: "local", bookId: `library:${id}`, lessonCached: true, audioCount: 0,
    audioBytes: 0, ...extra,
  });
  const libraryState = (hidden = false) => {
    const base = sampleState();
    return {
      ...base,
      shelf: [
        ...base.shelf.slice(0, 2),
        libraryBook("a1", "A1", "入门", 26, 529, { stars: 8, completed: 1 }),
        libraryBook("a2", "A2", "基础", 26, 520, { hidden }),
        libraryBook("b1", "B1", "进阶", 26, 527),
        ...base.shelf.slice(2),
      ],
      lessonRows: [
        ...base.lessonRows,
        libraryRow("a1", "a1-01", "入门 · 打招呼", { stars: 6, completed: true }),
        libraryRow("a1", "a1-02", "入门 · 自我介绍", { stars: 2 }),
        libraryRow("a1", "a1-03", "入门 · 问路"),
        libraryRow("a2", "a2-01", "基础 · 点咖啡"),
      ],
    };
  };

  test("cards after the service's books, a book that hides instead of deleting, screenshots", async () => {
    for (const theme of ["light", "dark"]) {
      const app = await openSettings({ storage: { "praxilune-theme": theme } });
      const { page } = app;
      await app.state(libraryState());
      const cards = await page.evaluate(() => [...document.querySelectorAll(".settings-card")].map((c) => c.dataset.level));
      assert.deepEqual(cards, ["beginner", "intermediate", "local:library:a1", "local:library:a2", "local:library:b1", "local:travel"]);
      const card = await page.locator('[data-level="local:library:a1"]').innerText();
      for (const text of ["A1", "入门", "内置课程 · 529 句 · 纯本地", "★ 8/156", "完成 1/26 课 · 纯本地"]) {
        assert.ok(card.includes(text), `${text} in ${card}`);
      }
      await page.screenshot({ path: join(outputDir, `settings-library-shelf-${theme}.png`) });

      await page.click('[data-level="local:library:a1"]');
      const bar = await page.locator(".settings-book-bar").innerText();
      assert.ok(bar.includes("在课程列表中隐藏"), bar);
      assert.ok(!bar.includes("删除本地课程"), bar);
      const rows = await page.locator(".settings-lesson-title").allInnerTexts();
      assert.deepEqual(rows, ["内置课程：入门 · 打招呼", "内置课程：入门 · 自我介绍", "内置课程：入门 · 问路"]);
      await page.screenshot({ path: join(outputDir, `settings-library-book-${theme}.png`) });
      await page.click('[data-focus="hide"]');
      assert.deepEqual((await app.sent("settings_set_library_hidden")).map((m) => m.args), [{ bookId: "a1", hidden: true }]);
      assert.deepEqual(pageProblems(app), []);
      await app.context.close();
    }
  });

  test("a hidden book says so and offers to be shown again", async () => {
    const app = await openSettings();
    const { page } = app;
    await app.state(libraryState(true));
    const card = await page.locator('[data-level="local:library:a2"]').innerText();
    assert.ok(card.includes("已在课程列表中隐藏"), card);
    await page.click('[data-level="local:library:a2"]');
    await page.click('[data-focus="hide"]');
    assert.deepEqual((await app.sent("settings_set_library_hidden")).map((m) => m.args), [{ bookId: "a2", hidden: false }]);
    assert.equal(await page.locator('[data-focus="hide"]').innerText(), "在课程列表中显示");
    await app.context.close();
  });

  test("the bar's teaching: two switches show the controller's preferences and change one at a time", async () => {
    const app = await openSettings({
      answers: {
        get_bar_preferences: { ok: { stayOnMiss: true, translationInCopy: false } },
        set_bar_preferences: { ok: { stayOnMiss: false, translationInCopy: false } },
      },
    });
    const { page } = app;
    await page.click("#settings-tab-preferences");
    const stay = page.locator('[role=switch][aria-label="错误时停留"]');
    const copy = page.locator('[role=switch][aria-label="抄写时显示中文"]');
    await page.waitForFunction(() => !document.querySelector('[aria-label="错误时停留"]').disabled);
    assert.deepEqual([await stay.getAttribute("aria-checked"), await copy.getAttribute("aria-checked")], ["true", "false"]);

    await stay.click();
    await page.waitForFunction(() => document.querySelector('[aria-label="错误时停留"]').getAttribute("aria-checked") === "false");
    assert.equal(await app.message(), "答错后将自动下一句");
    await app.answer("set_bar_preferences", { ok: { stayOnMiss: false, translationInCopy: true } });
    await copy.click();
    await page.waitForFunction(() => document.querySelector('[aria-label="抄写时显示中文"]').getAttribute("aria-checked") === "true");
    assert.equal(await app.message(), "抄写时将一直显示中文");
    assert.deepEqual((await app.sent("set_bar_preferences")).map((m) => m.args), [{ stayOnMiss: false }, { translationInCopy: true }]);

    // Refused: said, and the stored preferences are asked again.
    await app.answer("set_bar_preferences", { error: "database is locked" });
    await app.answer("get_bar_preferences", { ok: { stayOnMiss: false, translationInCopy: true } });
    await stay.click();
    await page.waitForFunction(() => document.querySelector(".settings-message").textContent === "学习条偏好保存失败");
    await page.waitForFunction(() => document.querySelector('[aria-label="错误时停留"]').getAttribute("aria-checked") === "false");
    await page.screenshot({ path: join(outputDir, "settings-bar-preferences.png") });

    // The message line does not follow the learner to another tab.
    await page.click("#settings-tab-account");
    assert.equal(await app.message(), "");
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });

  test("the voice's speed and plays: the controller's values are pressed, a choice is sent as a number", async () => {
    const stored = { stayOnMiss: true, translationInCopy: false, playbackRate: 1, playsOnArrival: 1 };
    const app = await openSettings({
      answers: {
        get_bar_preferences: { ok: stored },
        set_bar_preferences: { ok: { ...stored, playbackRate: 0.85 } },
      },
    });
    const { page } = app;
    await page.click("#settings-tab-preferences");
    const pressed = (label) => page.$$eval(`[role=group][aria-label="${label}"] .settings-choice`,
      (buttons) => buttons.map((b) => `${b.textContent}:${b.getAttribute("aria-pressed")}:${b.disabled}`));
    await page.waitForFunction(() => !document.querySelector('[data-focus="bar-playbackRate-1"]').disabled);
    assert.deepEqual(await pressed("播放速度"), ["1.0 倍:true:false", "0.85 倍:false:false", "0.75 倍:false:false"]);
    assert.deepEqual(await pressed("每句播放遍数"), ["1 遍:true:false", "2 遍:false:false", "3 遍:false:false"]);

    // The choice already in force sends nothing.
    await page.click('[data-focus="bar-playbackRate-1"]');
    await page.click('[data-focus="bar-playbackRate-0.85"]');
    await page.waitForFunction(() => document.querySelector('[data-focus="bar-playbackRate-0.85"]').getAttribute("aria-pressed") === "true");
    assert.equal(await app.message(), "播放速度已设为 0.85 倍");
    await app.answer("set_bar_preferences", { ok: { ...stored, playbackRate: 0.85, playsOnArrival: 3 } });
    await page.click('[data-focus="bar-playsOnArrival-3"]');
    await page.waitForFunction(() => document.querySelector('[data-focus="bar-playsOnArrival-3"]').getAttribute("aria-pressed") === "true");
    assert.equal(await app.message(), "每句将播放 3 遍");
    assert.deepEqual((await app.sent("set_bar_preferences")).map((m) => m.args), [{ playbackRate: 0.85 }, { playsOnArrival: 3 }]);
    assert.deepEqual(await pressed("播放速度"), ["1.0 倍:false:false", "0.85 倍:true:false", "0.75 倍:false:false"]);
    assert.deepEqual(await pressed("每句播放遍数"), ["1 遍:false:false", "2 遍:false:false", "3 遍:true:false"]);
    await page.locator('[role=group][aria-label="每句播放遍数"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(outputDir, "settings-voice-preferences.png") });

    // Refused: said, and the stored values are pressed again.
    await app.answer("set_bar_preferences", { error: "database is locked" });
    await app.answer("get_bar_preferences", { ok: { ...stored, playbackRate: 0.85, playsOnArrival: 3 } });
    await page.click('[data-focus="bar-playbackRate-0.75"]');
    await page.waitForFunction(() => document.querySelector(".settings-message").textContent === "学习条偏好保存失败");
    await page.waitForFunction(() => document.querySelector('[data-focus="bar-playbackRate-0.85"]').getAttribute("aria-pressed") === "true"
      && !document.querySelector('[data-focus="bar-playbackRate-0.75"]').disabled);
    assert.deepEqual(pageProblems(app), []);
    await app.context.close();
  });
});
