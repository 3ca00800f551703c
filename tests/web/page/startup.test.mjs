// The document as it loads, the start-up calls, the server chip and the update notice.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../support/page.mjs';
import { readState, settle } from '../support/page-state.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

const startupCommands = [
  'listen progress',
  'listen status',
  'get_settings',
  'plugin:app|version',
  'server_status',
  'check_update',
  'prepare',
];

const held = { hold: true };

test('the document at load shows its fixed texts before anything is answered', async (t) => {
  const { page, bridge } = await suite.openPage({ t, answers: { get_settings: held } });
  await settle(page);

  const doc = await page.evaluate(() => {
    const text = (selector) => document.querySelector(selector).textContent.replace(/\s+/g, ' ').trim();
    const attr = (selector, name) => document.querySelector(selector).getAttribute(name);
    return {
      title: document.title,
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: attr('meta[name="viewport"]', 'content'),
      stage: [...document.querySelector('body > main.stage').children].map(
        (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}.${[...el.classList].join('.')}`),
      scene: [...document.querySelectorAll('#scenes img.scene.is-visible')].map((img) => img.alt),
      riftHidden: attr('canvas.rift', 'aria-hidden'),
      dragRegions: (() => {
        const h1 = document.querySelector('header.top h1');
        const named = new Map([
          [document.querySelector('main > .drag'), 'drag strip'],
          [h1.parentElement, 'title block'],
          [h1, 'h1'],
          [document.getElementById('pack-meta'), 'pack line'],
        ]);
        return [...document.querySelectorAll('[data-ambrel-drag]')].map(
          (el) => `${named.get(el) ?? el.outerHTML.slice(0, 40)}=${el.getAttribute('data-ambrel-drag')}`);
      })(),
      h1: text('h1'),
      pack: text('#pack-meta'),
      server: text('#server'),
      serverClass: attr('#server', 'class'),
      serverRole: attr('#server', 'role'),
      serverDot: document.querySelectorAll('#server > span.dot').length,
      updateHidden: document.getElementById('update').hidden,
      updateShown: document.getElementById('update').checkVisibility(),
      updateVersion: text('#update-version'),
      updateButton: text('#update-btn'),
      updateButtonClass: attr('#update-btn', 'class'),
      credit: text('.credit'),
      drawerLabel: attr('#drawer', 'aria-label'),
      drawerInert: document.getElementById('drawer').inert,
      drawerOpen: document.getElementById('drawer').hasAttribute('data-open'),
      drawerTitle: text('#drawer h2'),
      drawerClose: text('#drawer-close'),
      ramLabel: text('label[for="ram"]'),
      ramOut: text('#ram-out'),
      ramOutFor: attr('#ram-out', 'for'),
      ram: ['min', 'max', 'step'].map((name) => attr('#ram', name)).concat(document.getElementById('ram').value),
      ramHint: text('.field.ram .hint'),
      optionalTitle: text('#optional h3'),
      optionRows: document.getElementById('options').children.length,
      optionsEmpty: text('#options-empty'),
      optionsEmptyShown: document.getElementById('options-empty').checkVisibility(),
      openDir: text('#open-dir'),
      version: text('#version'),
      playDisabled: document.getElementById('play').disabled,
      playLabel: text('#play-label'),
      statusMain: text('#status-main'),
      statusDetail: text('#status-detail'),
      statusLive: attr('#status', 'aria-live'),
      settings: text('#settings'),
      settingsExpanded: attr('#settings', 'aria-expanded'),
      settingsControls: attr('#settings', 'aria-controls'),
    };
  });

  assert.deepEqual(doc, {
    title: 'Ambrel',
    lang: 'de',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    stage: [
      'div#scenes.scenes',
      'div.shade',
      'canvas.rift',
      'div.drag',
      'header.top',
      'p.credit',
      'aside#drawer.drawer.panel',
      'footer.ledge',
    ],
    scene: [''],
    riftHidden: 'true',
    dragRegions: ['drag strip=', 'title block=', 'h1=', 'pack line='],
    h1: 'Ambrel III',
    pack: 'Modpack wird geprüft',
    server: 'Server wird geprüft',
    serverClass: 'server',
    serverRole: 'status',
    serverDot: 1,
    updateHidden: true,
    updateShown: false,
    updateVersion: '',
    updateButton: 'Neu starten',
    updateButtonClass: 'btn small',
    credit: 'Aus Staffel 2',
    drawerLabel: 'Einstellungen',
    drawerInert: true,
    drawerOpen: false,
    drawerTitle: 'Einstellungen',
    drawerClose: 'Schließen',
    ramLabel: 'Arbeitsspeicher',
    ramOut: '4 GB',
    ramOutFor: 'ram',
    ram: ['2', '16', '1', '4'],
    ramHint: 'Empfohlen: 4 bis 6 GB',
    optionalTitle: 'Optionale Mods',
    optionRows: 0,
    optionsEmpty: 'Dieses Modpack hat keine optionalen Mods.',
    optionsEmptyShown: true,
    openDir: 'Spielordner öffnen',
    version: '',
    playDisabled: true,
    playLabel: 'Prüfe Modpack',
    statusMain: 'Verbinde mit Ambrel',
    statusDetail: '',
    statusLive: 'polite',
    settings: 'Einstellungen',
    settingsExpanded: 'false',
    settingsControls: 'drawer',
  });

  const state = await readState(page);
  assert.deepEqual(
    { p: state.p, mode: state.mode, tone: state.tone, open: state.open },
    { p: 0, mode: '', tone: '', open: 0.06 });
  assert.deepEqual(await bridge.commands(), ['listen progress', 'listen status', 'get_settings']);
});

test('start-up calls the bridge in order and shows the launcher version', async (t) => {
  const { page, bridge } = await suite.openPage({ t });
  assert.deepEqual(await bridge.commands(), startupCommands);
  for (const call of await bridge.calls()) {
    if (call.command) assert.ok(call.args === null || Object.keys(call.args).length === 0, call.command);
  }
  assert.equal(await page.textContent('#version'), 'Launcher 0.1.0');
});

test('a failed start-up shows the error and starts nothing else', async (t) => {
  const error = 'Kein Ordner für Anwendungsdaten gefunden';
  const cases = [
    { failing: 'get_settings', commands: startupCommands.slice(0, 3) },
    { failing: 'plugin:app|version', commands: startupCommands.slice(0, 4) },
  ];
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { failing, commands } of cases) {
    await t.test(failing, async (t) => {
      const { page, bridge } = await load({ t, answers: { [failing]: { error } } });
      await page.clock.fastForward(61_000);
      const state = await readState(page);
      assert.deepEqual(
        [state.main, state.detail, state.tone, state.label, state.disabled, state.pack],
        ['Start fehlgeschlagen', error, 'error', 'Prüfe Modpack', true, 'Modpack wird geprüft']);
      assert.equal(await page.textContent('#server-text'), 'Server wird geprüft');
      assert.equal(await page.getAttribute('#server', 'class'), 'server');
      assert.deepEqual(await bridge.commands(), commands);
    });
  }
});

// Jumping ahead fires each due timer once, which is enough to see a poll too many and keeps the
// rift from drawing every frame of the minute.
test('the server is asked at start and every 30 seconds, never in between', async (t) => {
  const { page, bridge } = await suite.openPage({ t });
  const polls = async () => (await bridge.commands()).filter((c) => c === 'server_status').length;
  const steps = [[0, 1], [10_000, 1], [10_000, 1], [9_999, 1], [1, 2], [29_999, 2], [1, 3]];
  for (const [ms, expected] of steps) {
    await page.clock.fastForward(ms);
    assert.equal(await polls(), expected, `after another ${ms} ms`);
  }
});

test('the server chip follows each answer', async (t) => {
  const { page } = await suite.openPage({
    t,
    answers: {
      server_status: [
        { value: { online: true, players: 3, max: 20 } },
        { value: { online: false, players: 0, max: 0 } },
        { value: { online: true, players: 0, max: 0 } },
      ],
    },
  });
  const chip = () => page.evaluate(() => ({
    text: document.getElementById('server-text').textContent,
    className: document.getElementById('server').className,
  }));
  const expected = [
    { text: 'Online · 3 / 20', className: 'server online' },
    { text: 'Server offline', className: 'server offline' },
    { text: 'Online · 0 / 0', className: 'server online' },
  ];
  for (const [index, state] of expected.entries()) {
    if (index > 0) await page.clock.fastForward(30_000);
    assert.deepEqual(await chip(), state, `answer ${index + 1}`);
  }
});

test('the update notice shows only for a version text', async (t) => {
  const cases = [
    { answer: '0.2.0', shown: true },
    { answer: null, shown: false },
    { answer: '', shown: false },
  ];
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { answer, shown } of cases) {
    await t.test(JSON.stringify(answer), async (t) => {
      const { page } = await load({ t, answers: { check_update: { value: answer } } });
      const notice = await page.evaluate(() => ({
        shown: document.getElementById('update').checkVisibility(),
        text: document.getElementById('update').textContent.replace(/\s+/g, ' ').trim(),
      }));
      assert.equal(notice.shown, shown);
      if (shown) assert.match(notice.text, /^Neue Version 0\.2\.0 ?Neu starten$/);
      assert.equal(await page.textContent('#update-version'), answer ?? '');
    });
  }
});

test('the update button waits for the preparation and for its own call', async (t) => {
  const { page, bridge } = await suite.openPage({
    t,
    answers: { check_update: { value: '0.2.0' }, prepare: held, install_update: held },
  });
  const installs = async () => (await bridge.commands()).filter((c) => c === 'install_update').length;

  assert.equal(await page.isDisabled('#update-btn'), true, 'disabled while the preparation runs');
  await page.dispatchEvent('#update-btn', 'click');
  assert.equal(await installs(), 0);

  await bridge.resolve('prepare', { pack: { name: 'A', version: '1', minecraft: '1.21.1', neoforge: '21' }, options: [], offline: false });
  assert.equal(await page.isDisabled('#update-btn'), false);
  const before = await readState(page);
  await page.click('#update-btn');
  await page.dispatchEvent('#update-btn', 'click');
  assert.equal(await installs(), 1, 'a second press while installing is ignored');
  assert.deepEqual(await readState(page), before, 'nothing is shown while installing');

  await bridge.reject('install_update', 'Signatur ungültig');
  const state = await readState(page);
  assert.deepEqual([state.main, state.detail, state.tone], ['Update fehlgeschlagen', 'Signatur ungültig', 'error']);
  await page.click('#update-btn');
  assert.equal(await installs(), 2, 'usable again once the call has ended');
});
