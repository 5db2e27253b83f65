// Runs every page test file (*.test.mjs beside this file) with Node's own
// test runner. Exits 77 (CTest's "skipped") when Chromium or playwright-core
// is not installed (scripts/install-deps.sh installs both where Debian's
// archive and the npm registry can be reached), saying which.
import { readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumAvailable, chromiumPath } from "./harness.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));

if (!chromiumAvailable()) {
  console.log(`page tests skipped: no Chromium at ${chromiumPath} (scripts/install-deps.sh installs it)`);
  process.exit(77);
}
try {
  await import("playwright-core");
} catch {
  console.log(`page tests skipped: playwright-core is not installed; run "npm ci" in ${here} (scripts/install-deps.sh does)`);
  process.exit(77);
}

// A name filter as the only argument runs the matching files alone.
const filter = process.argv[2] || "";
const files = readdirSync(here)
  .filter((name) => name.endsWith(".test.mjs") && name.includes(filter))
  .sort()
  .map((name) => join(here, name));
if (files.length === 0) {
  console.error("page tests: no test file matches");
  process.exit(1);
}
const result = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" });
process.exit(result.status ?? 1);
