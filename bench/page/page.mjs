// Benchmark of the built launcher page: node bench/page/page.mjs DIST
//
// Size: the files of DIST by kind and in all, and the bytes the page loads until it is ready.
// Frames: the page served from 127.0.0.1 under the shell's policy, in headless Chromium at the
// window's default size, with a stand-in bridge that lets the preparation succeed at once; once
// the rift is fully open (sparks, backdrop cycle and pan all running) the display frame rate and
// the main thread's busy share, then the same page under reduced motion, where only the rift may
// ask for frames.
//
// The goals are printed, never enforced: a slow machine gives low figures, not a failure. A page
// error or a page that never gets ready is a failure (exit status 1).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// The browser settings and the loopback server of the page's tests: the same origin rules and
// policy header as the shell.
import { chromium, chromiumArgs, chromiumPath, fallbackPolicy } from '../../tests/web/support/env.mjs';
import { startServer } from '../../tests/web/support/server.mjs';

const KIND_BY_EXTENSION = { '.html': 'html', '.js': 'js', '.css': 'css', '.woff2': 'woff2', '.webp': 'webp' };
const KINDS = ['html', 'js', 'css', 'woff2', 'webp'];

// The page as first shipped, in bytes: the figure the size goal was set against.
const SHIPPED_BYTES = {
  html: 3_804,
  js: 12_519,
  css: 36_834,
  woff2: 7_340 + 43_420 + 44_460 + 21_360 + 21_204,
  webp: 389_422 + 277_728 + 273_708 + 135_916 + 133_618 + 114_202 + 113_024 + 82_452,
};

const SIZE_GOAL_KIB = 2048;
const FPS_GOAL = 58;
const REDUCED_FRAME_REQUESTS_GOAL = 12;

const VIEWPORT = { width: 980, height: 640 };
const READY_TEXT = 'Alles bereit';
const READY_TIMEOUT_MS = 30_000;
// The openness eases toward 1 by an eighth per rift frame (about ten a second): roughly four
// seconds after ready it snaps to 1 and the sparks start.
const OPEN_TIMEOUT_MS = 15_000;
const SETTLE_MS = 2_000;
const MEASURE_MS = 5_000;

// The native side's answers for a pack that is up to date and a server that is online.
const BRIDGE_ANSWERS = {
  get_settings: { ram_gb: 4, optional: {} },
  'plugin:app|version': '0.1.0',
  server_status: { online: true, players: 3, max: 20 },
  check_update: null,
  prepare: {
    pack: { version: '1.0.0', neoforge: '21.1.77', minecraft: '1.21.1' },
    options: [],
    offline: false,
  },
};

function kib(bytes) {
  return (bytes / 1024).toFixed(1);
}

function percent(share) {
  return (share * 100).toFixed(1);
}

async function listFiles(dir) {
  const entries = await fs.readdir(dir, { withFileTypes: true, recursive: true });
  return entries.filter((entry) => entry.isFile()).map((entry) => path.join(entry.parentPath, entry.name));
}

async function bytesByKind(dir) {
  const totals = Object.fromEntries([...KINDS, 'other'].map((kind) => [kind, 0]));
  for (const file of await listFiles(dir)) {
    const kind = KIND_BY_EXTENSION[path.extname(file)] ?? 'other';
    totals[kind] += (await fs.stat(file)).size;
  }
  return totals;
}

function sumOf(values) {
  return values.reduce((sum, value) => sum + value, 0);
}

function describeKinds(totals) {
  const kinds = totals.other > 0 ? [...KINDS, 'other'] : KINDS;
  return kinds.map((kind) => `${kind} ${kib(totals[kind])}`).join(', ');
}

// The shell's policy: given by the environment, else printed by the tool that the test build
// puts beside the page, else the shell's policy text written out here.
function pagePolicy(distDir) {
  if (process.env.AMBREL_PAGE_POLICY) return { policy: process.env.AMBREL_PAGE_POLICY, from: 'AMBREL_PAGE_POLICY' };
  const tool = path.join(distDir, '..', 'tests/web/ambrel_page_policy');
  try {
    return { policy: execFileSync(tool, { encoding: 'utf8' }).trim(), from: tool };
  } catch {
    return { policy: fallbackPolicy, from: 'built-in text' };
  }
}

// Runs in the page before its own script: the stand-in bridge, a count of the page's own frame
// requests and the benchmark's own frame loop, which uses the unwrapped requestAnimationFrame so
// that it is not counted as the page's. Serialised, so it reaches nothing outside its body.
function installBenchHooks(answers) {
  const problems = [];
  const invoke = (command) =>
    Object.hasOwn(answers, command)
      ? Promise.resolve(structuredClone(answers[command]))
      : Promise.reject(`unknown command ${command}`);
  const listen = () => Promise.resolve(1);
  const unlisten = () => Promise.resolve();
  Object.defineProperty(window, 'ambrelBridge', { value: Object.freeze({ invoke, listen, unlisten }) });

  const requestFrame = window.requestAnimationFrame.bind(window);
  let pageFrameRequests = 0;
  window.requestAnimationFrame = (callback) => {
    pageFrameRequests += 1;
    return requestFrame(callback);
  };

  let frameTimes = null;
  const recordFrame = (time) => {
    if (!frameTimes) return;
    frameTimes.push(time);
    requestFrame(recordFrame);
  };

  document.addEventListener('securitypolicyviolation', (e) => {
    problems.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
  });

  Object.defineProperty(window, '__ambrelBench', {
    value: Object.freeze({
      problems: () => problems.slice(),
      pageFrameRequests: () => ({ count: pageFrameRequests, at: performance.now() }),
      startFrames: () => {
        frameTimes = [];
        requestFrame(recordFrame);
      },
      stopFrames: () => {
        const times = frameTimes;
        frameTimes = null;
        return times;
      },
    }),
  });
}

async function mainThreadClock(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // TaskDuration: seconds the renderer's main thread spent in tasks; Timestamp: seconds, monotonic.
  return async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const value = (name) => metrics.find((metric) => metric.name === name).value;
    return { busy: value('TaskDuration'), at: value('Timestamp') };
  };
}

function busyShare(before, after) {
  return (after.busy - before.busy) / (after.at - before.at);
}

async function statusText(page) {
  return page.evaluate(() =>
    ['status-main', 'status-detail'].map((id) => document.getElementById(id)?.textContent ?? '').join(' / '));
}

// Opens the page and waits until it is ready and the rift has opened fully. Page errors collect
// in `errors` from the start; the caller checks them once more after measuring.
async function openReadyPage(browser, server, { reducedMotion }, errors) {
  const context = await browser.newContext({
    viewport: VIEWPORT,
    reducedMotion: reducedMotion ? 'reduce' : 'no-preference',
  });
  await context.addInitScript(installBenchHooks, BRIDGE_ANSWERS);
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));

  server.served.bytes = 0;
  server.served.responses = 0;
  await page.goto(`${server.origin}/`);
  try {
    await page.getByText(READY_TEXT, { exact: true }).waitFor({ timeout: READY_TIMEOUT_MS });
  } catch {
    throw new Error(`the page did not show "${READY_TEXT}" within ${READY_TIMEOUT_MS / 1000} s ` +
      `(status: ${await statusText(page)}) ${errors.join('; ')}`);
  }
  const loaded = { ...server.served };

  try {
    // Polled by timer: a polling frame loop would count as the page's own frame requests.
    await page.waitForFunction(
      () => document.querySelector('main.stage')?.style.getPropertyValue('--open') === '1',
      null, { polling: 100, timeout: OPEN_TIMEOUT_MS });
  } catch {
    throw new Error(`the rift did not open fully within ${OPEN_TIMEOUT_MS / 1000} s of "${READY_TEXT}"`);
  }
  await sleep(SETTLE_MS);
  return { context, page, loaded };
}

async function checkProblems(page, errors) {
  const problems = [...errors, ...(await page.evaluate(() => window.__ambrelBench.problems()))];
  if (problems.length > 0) throw new Error(problems.join('; '));
}

function frameFigures(times) {
  if (times.length < 2) throw new Error(`only ${times.length} display frames in ${MEASURE_MS / 1000} s`);
  let longestGap = 0;
  for (let i = 1; i < times.length; i += 1) longestGap = Math.max(longestGap, times[i] - times[i - 1]);
  const fps = ((times.length - 1) * 1000) / (times.at(-1) - times[0]);
  return { fps, longestGap, frames: times.length };
}

async function measureFrames(browser, server) {
  const errors = [];
  const { context, page, loaded } = await openReadyPage(browser, server, { reducedMotion: false }, errors);
  try {
    const clock = await mainThreadClock(page);
    const before = await clock();
    await page.evaluate(() => window.__ambrelBench.startFrames());
    await sleep(MEASURE_MS);
    const times = await page.evaluate(() => window.__ambrelBench.stopFrames());
    const after = await clock();
    await checkProblems(page, errors);
    return { loaded, ...frameFigures(times), busy: busyShare(before, after) };
  } finally {
    await context.close();
  }
}

async function measureReducedMotion(browser, server) {
  const errors = [];
  const { context, page } = await openReadyPage(browser, server, { reducedMotion: true }, errors);
  try {
    const clock = await mainThreadClock(page);
    const requestsBefore = await page.evaluate(() => window.__ambrelBench.pageFrameRequests());
    const before = await clock();
    await sleep(MEASURE_MS);
    const requestsAfter = await page.evaluate(() => window.__ambrelBench.pageFrameRequests());
    const after = await clock();
    await checkProblems(page, errors);
    const requestRate = ((requestsAfter.count - requestsBefore.count) * 1000) / (requestsAfter.at - requestsBefore.at);
    return { requestRate, busy: busyShare(before, after) };
  } finally {
    await context.close();
  }
}

async function main() {
  const distArg = process.argv[2];
  if (!distArg) throw new Error('usage: node bench/page/page.mjs DIST');
  const distDir = path.resolve(distArg);
  await fs.access(path.join(distDir, 'index.html'));

  const totals = await bytesByKind(distDir);
  const totalBytes = sumOf(Object.values(totals));
  console.log(`dist in KiB: ${describeKinds(totals)}; total ${kib(totalBytes)}`);
  console.log(`first shipped page in KiB: ${describeKinds({ ...SHIPPED_BYTES, other: 0 })}; ` +
    `total ${kib(sumOf(Object.values(SHIPPED_BYTES)))}`);

  const { policy, from } = pagePolicy(distDir);
  console.log(`policy (${from}): ${policy}`);

  const server = await startServer({ root: distDir, policy });
  let browser = null;
  try {
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    const frames = await measureFrames(browser, server);
    console.log(`loaded until "${READY_TEXT}": ${kib(frames.loaded.bytes)} KiB in ${frames.loaded.responses} responses`);
    console.log(`page-size: KiB ${kib(totalBytes)} (goal ≤ ${SIZE_GOAL_KIB})`);
    console.log(`frames over ${MEASURE_MS / 1000} s, rift open: ${frames.frames} frames, ` +
      `${frames.fps.toFixed(1)}/s, longest gap ${frames.longestGap.toFixed(1)} ms, main thread busy ${percent(frames.busy)} %`);
    console.log(`page-frames: fps ${frames.fps.toFixed(1)} (goal ≥ ${FPS_GOAL})`);

    const reduced = await measureReducedMotion(browser, server);
    console.log(`page-reduced: frame requests/s ${reduced.requestRate.toFixed(1)} ` +
      `(goal ≤ ${REDUCED_FRAME_REQUESTS_GOAL}), busy ${percent(reduced.busy)} %`);
  } finally {
    await browser?.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(`page: ${error.message}`);
  process.exitCode = 1;
});
