// Appearance preferences in a real browser: what each stored value marks on
// the root element, what the style sheet then gives, and how a change in
// one page reaches the other.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchChromium, openPage, startStaticServer } from "./harness.mjs";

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

const marks = (page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    const style = getComputedStyle(root);
    return {
      size: root.getAttribute("data-panel-size"),
      theme: root.getAttribute("data-theme"),
      alpha: root.style.getPropertyValue("--panel-alpha"),
      shellHeight: style.getPropertyValue("--shell-height").trim(),
      practiceFont: style.getPropertyValue("--practice-font-size").trim(),
      supportFont: style.getPropertyValue("--support-font-size").trim(),
      padding: style.getPropertyValue("--practice-padding").trim(),
      text: style.getPropertyValue("--text").trim(),
      accent: style.getPropertyValue("--accent").trim(),
      incorrect: style.getPropertyValue("--incorrect").trim(),
    };
  });

describe("appearance at page start", () => {
  const cases = [
    {
      name: "nothing stored, system dark",
      storage: {},
      scheme: "dark",
      expect: { size: "comfortable", theme: "dark", alpha: "0.88", shellHeight: "56px", practiceFont: "16px",
        supportFont: "11px", padding: "16px", accent: "#b9f48d", incorrect: "#ff887d" },
    },
    {
      name: "nothing stored, system light",
      storage: {},
      scheme: "light",
      expect: { theme: "light", accent: "#467d25", incorrect: "#b6322d", text: "rgba(20,23,28,.9)" },
    },
    {
      name: "stored theme blue falls back to the system scheme",
      storage: { "praxilune-theme": "blue" },
      scheme: "light",
      expect: { theme: "light" },
    },
    {
      name: "stored dark wins over a light system",
      storage: { "praxilune-theme": "dark" },
      scheme: "light",
      expect: { theme: "dark", text: "rgba(255,255,255,.92)" },
    },
    { name: "opacity 0.1 is raised to 0.3", storage: { "praxilune-panel-opacity": "0.1" }, expect: { alpha: "0.3" } },
    { name: "opacity 1.5 is lowered to 1", storage: { "praxilune-panel-opacity": "1.5" }, expect: { alpha: "1" } },
    { name: "opacity abc means the default", storage: { "praxilune-panel-opacity": "abc" }, expect: { alpha: "0.88" } },
    { name: "opacity 0 means the default", storage: { "praxilune-panel-opacity": "0" }, expect: { alpha: "0.88" } },
    { name: "opacity 0.5 is kept", storage: { "praxilune-panel-opacity": "0.5" }, expect: { alpha: "0.5" } },
    {
      name: "compact preset",
      storage: { "praxilune-panel-size": "compact" },
      expect: { size: "compact", shellHeight: "44px", practiceFont: "14px", supportFont: "10px", padding: "14px" },
    },
    {
      name: "large preset",
      storage: { "praxilune-panel-size": "large" },
      expect: { size: "large", shellHeight: "68px", practiceFont: "18px", supportFont: "12px", padding: "18px" },
    },
    { name: "huge is read as comfortable", storage: { "praxilune-panel-size": "huge" }, expect: { size: "comfortable", shellHeight: "56px" } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      // Before the controller's first frame the panel shows what the
      // storage holds.
      const opened = await openPage(browser, server, { label: "main", storage: c.storage, colorScheme: c.scheme || "dark" });
      const got = await marks(opened.page);
      for (const [key, value] of Object.entries(c.expect)) {
        assert.equal(got[key].replaceAll(" ", ""), value.replaceAll(" ", ""), key);
      }
      await opened.context.close();
    });
  }
});

describe("appearance changes", () => {
  test("store* marks its own page, stores, and announces; the other page follows the storage notification", async () => {
    const first = await openPage(browser, server, { label: "main" });
    const second = await openPage(browser, server, { label: "main", context: first.context });
    const announced = await first.page.evaluate(async () => {
      const appearance = await import("./appearance.js");
      const heard = [];
      for (const name of ["praxilune-panel-size-change", "praxilune-theme-change", "praxilune-opacity-change"]) {
        window.addEventListener(name, (event) => heard.push([name, event.detail]));
      }
      appearance.storePanelSize("large");
      appearance.storeTheme("light");
      appearance.storeOpacity(0.25);
      return { heard, stored: localStorage.getItem("praxilune-panel-opacity") };
    });
    assert.deepEqual(announced.heard, [
      ["praxilune-panel-size-change", "large"],
      ["praxilune-theme-change", "light"],
      ["praxilune-opacity-change", 0.3],
    ]);
    assert.equal(announced.stored, "0.3");
    assert.deepEqual(await marks(first.page).then((m) => [m.size, m.theme, m.alpha]), ["large", "light", "0.3"]);
    await second.page.waitForFunction(() => document.documentElement.getAttribute("data-panel-size") === "large");
    assert.deepEqual(await marks(second.page).then((m) => [m.size, m.theme, m.alpha]), ["large", "light", "0.3"]);
    await first.context.close();
  });

  test("storage notifications: bad theme ignored, bad size normalised, removed opacity ignored, bad opacity defaults", async () => {
    const first = await openPage(browser, server, { label: "main", storage: { "praxilune-theme": "light", "praxilune-panel-opacity": "0.6" } });
    const second = await openPage(browser, server, { label: "main", context: first.context });
    // Notifications arrive in order, so the size change written last shows
    // that the two before it have been handled.
    await first.page.evaluate(() => {
      localStorage.setItem("praxilune-theme", "blue");
      localStorage.removeItem("praxilune-panel-opacity");
      localStorage.setItem("praxilune-panel-size", "compact");
    });
    await second.page.waitForFunction(() => document.documentElement.getAttribute("data-panel-size") === "compact");
    const got = await marks(second.page);
    assert.equal(got.theme, "light");
    assert.equal(got.alpha, "0.6");
    await first.page.evaluate(() => localStorage.setItem("praxilune-panel-size", "huge"));
    await second.page.waitForFunction(() => document.documentElement.getAttribute("data-panel-size") === "comfortable");
    await first.page.evaluate(() => localStorage.setItem("praxilune-panel-opacity", "abc"));
    await second.page.waitForFunction(() => document.documentElement.style.getPropertyValue("--panel-alpha") === "0.88");
    await first.page.evaluate(() => localStorage.setItem("praxilune-panel-opacity", "0"));
    await second.page.waitForFunction(() => document.documentElement.style.getPropertyValue("--panel-alpha") === "0.3");
    await first.context.close();
  });
});
