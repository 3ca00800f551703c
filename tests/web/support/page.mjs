// Browser harness for the launcher page.
//
//   const suite = await startSuite();            // one static server + one Chromium per test file
//   after(() => suite.stop());
//   test('…', async (t) => {
//     const { page, bridge } = await suite.openPage({ t, answers, viewport, reducedMotion });
//     …
//   });
//
// openPage opens a fresh context with the bridge stand-in (see bridge-stand-in.mjs) and
// Playwright's clock installed and paused, so time moves only through page.clock.runFor /
// fastForward, and loads the page. It returns { page, bridge, load, close }:
//   bridge.calls()              every call in order: { command, args } or { listen: event }
//   bridge.commands()           the same as short texts: 'get_settings', 'listen progress', …
//   bridge.resolve(cmd, value)  settle the oldest held call of cmd
//   bridge.reject(cmd, text)
//   bridge.emit(event, payload) send `progress` or `status` to the page's handlers
//   bridge.setAnswer(cmd, a)    change how later calls of cmd are answered
//   bridge.held()               commands of the calls still held open
//   load({ t, answers, viewport, reducedMotion })
//                               load the page afresh in the same context (a new document, a new
//                               stand-in, the clock where the last document left it); the rows
//                               of a table use it instead of a context each, which is far cheaper
//   close()                     check the last load and end the context
// With `navigate: false` nothing is loaded until load() is called. Given `t`, the load is checked
// after that test and the context closed after it: the test fails on a page error, a console
// error, a policy violation, a request that left the server's origin, or a command the stand-in
// had no answer for.
import { startServer } from './server.mjs';
import { configureBridgeStandIn, installBridgeStandIn } from './bridge-stand-in.mjs';
import { chromium, chromiumArgs, chromiumPath, distDir, pagePolicy } from './env.mjs';

export const packMeta = { name: 'Ambrel III', version: '1.4.2', minecraft: '1.21.1', neoforge: '21.1.77' };
export const packLine = 'Modpack 1.4.2 · NeoForge 21.1.77 · Minecraft 1.21.1';

export const defaultAnswers = {
  get_settings: { value: { ram_gb: 4, optional: {} } },
  'plugin:app|version': { value: '0.1.0' },
  server_status: { value: { online: true, players: 3, max: 20 } },
  check_update: { value: null },
  prepare: { value: { pack: packMeta, options: [], offline: false } },
  play: { value: null },
  save_settings: { value: null },
  open_game_dir: { value: null },
  install_update: { value: null },
};

// Every test starts at the same instant, so dates and timers line up from run to run. The clock
// is installed a minute earlier and then paused at that instant: between the two calls real
// time still flows, and pausing may only move the clock forward.
const startTime = new Date('2025-06-01T12:00:00Z');
const installTime = new Date(startTime.getTime() - 60_000);

function bridgeHandle(page) {
  const call = (name, ...args) =>
    page.evaluate(([n, a]) => window.__ambrelStandIn[n](...a), [name, args]);
  return {
    calls: () => call('calls'),
    commands: async () =>
      (await call('calls')).map((c) => (c.listen ? `listen ${c.listen}` : c.command)),
    resolve: (command, value = null) => call('resolve', command, value),
    reject: (command, text) => call('reject', command, text),
    emit: (event, payload) => call('emit', event, payload),
    setAnswer: (command, answer) => call('setAnswer', command, answer),
    held: () => call('heldCommands'),
  };
}

function watchForProblems(page, origin) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(`${origin}/`) && !url.startsWith('data:')) problems.push(`request left the origin: ${url}`);
  });
  return problems;
}

export async function startSuite() {
  const server = await startServer({ root: distDir, policy: pagePolicy });
  const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs });

  async function openPage({
    t,
    answers = {},
    viewport = { width: 980, height: 640 },
    reducedMotion = false,
    navigate = true,
  } = {}) {
    const context = await browser.newContext({
      viewport,
      reducedMotion: reducedMotion ? 'reduce' : 'no-preference',
      locale: 'de-DE',
    });
    await context.addInitScript(installBridgeStandIn);
    const page = await context.newPage();
    const problems = watchForProblems(page, server.origin);
    await page.clock.install({ time: installTime });
    await page.clock.pauseAt(startTime);

    const check = async () => {
      try {
        problems.push(...(await page.evaluate(() => window.__ambrelStandIn?.takeProblems() ?? [])));
      } catch {
        // The page is gone already; what it reported before is in `problems`.
      }
      const found = problems.splice(0);
      if (found.length > 0) throw new Error(`the page reported problems:\n${found.join('\n')}`);
    };

    let closed = false;
    const close = async () => {
      if (closed) return;
      closed = true;
      try {
        await check();
      } finally {
        await context.close();
      }
    };
    t?.after(close);

    const load = async ({ t: loadTest, answers: loadAnswers = answers, viewport: size, reducedMotion: reduce } = {}) => {
      problems.length = 0;
      if (size) await page.setViewportSize(size);
      if (reduce !== undefined) await page.emulateMedia({ reducedMotion: reduce ? 'reduce' : 'no-preference' });
      await page.addInitScript(configureBridgeStandIn, { ...defaultAnswers, ...loadAnswers });
      loadTest?.after(check);
      await page.goto(`${server.origin}/`);
      return { page, bridge: bridgeHandle(page) };
    };

    if (navigate) await load({ t });
    return { page, context, bridge: bridgeHandle(page), load, close, origin: server.origin };
  }

  return {
    origin: server.origin,
    openPage,
    stop: async () => {
      await browser.close();
      await server.close();
    },
  };
}
