// Preparation runs as the player sees them: each event and answer in turn, and what the play
// button, the status block, the pack line, the option rows and the rift's openness show after it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { packLine, packMeta, startSuite } from '../support/page.mjs';
import { assertStateEqual, readState, settle } from '../support/page-state.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

const options = [
  { id: 'shaders', name: 'Shader', description: 'Schönere Beleuchtung, braucht mehr Leistung.', enabled: false },
  { id: 'minimap', name: 'Karte', description: '', enabled: true },
];
const optionRows = [
  { name: 'Shader', group: 'Shader', buttons: ['An:false', 'Aus:true'], description: 'Schönere Beleuchtung, braucht mehr Leistung.' },
  { name: 'Karte', group: 'Karte', buttons: ['An:true', 'Aus:false'], description: null },
];
const busyRows = optionRows.map((row) => ({ ...row, buttons: row.buttons.map((b) => `${b}:disabled`) }));

const longError = 'Mod Beispiel (mods/beispiel-1.2.3.jar): Prüfsumme stimmt nicht, erwartet ' +
  '3f786850e387550fdab836ed7e6dc881de23001b, erhalten 89e6c98d92887913cadf06b2adb97f26cde4849b. ' +
  'Die Datei wurde verworfen; der nächste Versuch lädt sie neu.';

const connecting = {
  label: 'Prüfe Modpack', p: 0, disabled: true, mode: '',
  main: 'Verbinde mit Ambrel', detail: '', tone: '',
  pack: 'Modpack wird geprüft', options: [], emptyHintShown: true, open: 0.06,
};
const step = (text, open) => ({ label: text, main: 'Wird vorbereitet', detail: text, tone: '', open });
const download = (done, total, current) => ({
  label: `Lade Mods ${done} / ${total}`, p: done / total, disabled: true, mode: '',
  main: 'Mods werden geladen', detail: current, tone: '', open: 0.1 + (0.8 * done) / total,
});
const ready = {
  label: 'Spielen', p: 1, disabled: false, mode: '',
  main: 'Alles bereit', detail: 'Startet über den Minecraft Launcher.', tone: '',
  pack: packLine, open: 1,
};
const failed = (error) => ({
  label: 'Erneut versuchen', p: 1, disabled: false, mode: 'retry',
  main: 'Vorbereitung unterbrochen', detail: error, tone: 'error',
  pack: 'Modpack nicht bereit', open: 0.03,
});

// Each action is followed by the whole state it must lead to, written as the change from the
// state before it.
const cases = [
  {
    name: 'nothing to download',
    steps: [
      ['emit', 'status', 'Prüfe Modpack', step('Prüfe Modpack', 0.06)],
      ['resolve', { pack: packMeta, options: [], offline: false }, ready],
    ],
  },
  {
    name: 'downloads, then Java and NeoForge',
    steps: [
      ['emit', 'status', 'Prüfe Modpack', step('Prüfe Modpack', 0.06)],
      ['emit', 'progress', { done: 1, total: 3, current: 'mods/sodium.jar' }, download(1, 3, 'mods/sodium.jar')],
      ['emit', 'progress', { done: 2, total: 3, current: 'config/sodium.json' }, download(2, 3, 'config/sodium.json')],
      ['emit', 'progress', { done: 3, total: 3, current: 'mods/create.jar' }, download(3, 3, 'mods/create.jar')],
      ['emit', 'status', 'Prüfe Java', step('Prüfe Java', 0.95)],
      ['emit', 'status', 'Lade Java', step('Lade Java', 0.95)],
      ['emit', 'status', 'Lade NeoForge', step('Lade NeoForge', 0.95)],
      ['emit', 'status', 'Installiere NeoForge', step('Installiere NeoForge', 0.95)],
      ['resolve', { pack: packMeta, options, offline: false }, { ...ready, options: optionRows, emptyHintShown: false }],
    ],
  },
  {
    name: 'a step text keeps the fill of the downloads',
    steps: [
      ['emit', 'progress', { done: 1, total: 4, current: 'mods/a.jar' }, download(1, 4, 'mods/a.jar')],
      ['emit', 'status', 'Lade NeoForge', step('Lade NeoForge', 0.95)],
      ['emit', 'status', 'Prüfe Modpack', step('Prüfe Modpack', 0.95)],
    ],
  },
  {
    name: 'offline, without options',
    steps: [
      ['emit', 'status', 'Prüfe Modpack', step('Prüfe Modpack', 0.06)],
      ['resolve', { pack: packMeta, options: [], offline: true },
        { ...ready, main: 'Server nicht erreichbar', detail: 'Letzter Stand wird gestartet.' }],
    ],
  },
  {
    name: 'a long error',
    steps: [
      ['emit', 'progress', { done: 1, total: 2, current: 'mods/beispiel-1.2.3.jar' }, download(1, 2, 'mods/beispiel-1.2.3.jar')],
      ['reject', longError, failed(longError)],
    ],
  },
  {
    name: 'retry after a failure',
    steps: [
      ['reject', 'Keine Verbindung zu pack.ambrel.example', failed('Keine Verbindung zu pack.ambrel.example')],
      ['click play', { ...connecting, pack: 'Modpack nicht bereit' }],
      ['emit', 'status', 'Prüfe Modpack', step('Prüfe Modpack', 0.06)],
      ['resolve', { pack: packMeta, options, offline: false }, { ...ready, options: optionRows, emptyHintShown: false }],
    ],
  },
  {
    name: 'a pack without a version',
    steps: [
      ['resolve', { pack: { ...packMeta, version: '' }, options: [], offline: false },
        { ...ready, pack: 'Modpack  · NeoForge 21.1.77 · Minecraft 1.21.1' }],
    ],
  },
];

async function perform(page, bridge, [action, ...args]) {
  if (action === 'emit') await bridge.emit(args[0], args[1]);
  else if (action === 'resolve') await bridge.resolve('prepare', args[0]);
  else if (action === 'reject') await bridge.reject('prepare', args[0]);
  else if (action === 'click play') await page.click('#play');
  else throw new Error(`unknown action ${action}`);
}

test('a preparation run shows each event and its result', async (t) => {
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { name, steps } of cases) {
    await t.test(name, async (t) => {
      const { page, bridge } = await load({ t, answers: { prepare: { hold: true } } });
      await settle(page);
      let expected = connecting;
      assertStateEqual(assert, await readState(page), expected, 'at start');
      for (const [index, stepRow] of steps.entries()) {
        await perform(page, bridge, stepRow.slice(0, -1));
        await settle(page);
        expected = { ...expected, ...stepRow.at(-1) };
        assertStateEqual(assert, await readState(page), expected, `after step ${index + 1} (${stepRow[0]})`);
      }
      const prepares = (await bridge.commands()).filter((c) => c === 'prepare').length;
      assert.equal(prepares, steps.filter(([action]) => action === 'click play').length + 1);
    });
  }
});

test('the option rows are disabled while a run is in progress and kept when it fails', async (t) => {
  const { page, bridge } = await suite.openPage({
    t,
    answers: {
      prepare: [{ value: { pack: packMeta, options, offline: false } }, { hold: true }],
    },
  });
  await page.click('#settings');
  await page.click('#options li:nth-child(2) button:text-is("Aus")');
  assert.deepEqual((await readState(page)).options, busyRows, 'pressing does not change the pressed state');
  await bridge.reject('prepare', 'Zeitüberschreitung');
  await settle(page);
  assertStateEqual(assert, await readState(page),
    { ...failed('Zeitüberschreitung'), options: optionRows, emptyHintShown: false });
});

test('events change the page whatever state it is in', async (t) => {
  const { page, bridge } = await suite.openPage({ t });
  await settle(page);
  assertStateEqual(assert, await readState(page), { ...connecting, ...ready });
  await bridge.emit('status', 'Lade Java');
  assert.deepEqual(
    await readState(page).then(({ label, disabled, p, main, detail }) => ({ label, disabled, p, main, detail })),
    { label: 'Lade Java', disabled: false, p: 1, main: 'Wird vorbereitet', detail: 'Lade Java' });
});

test('texts from the native side and the pack show literally', async (t) => {
  const markup = '<img src=x onerror=alert(1)><b>x</b>';
  const { page, bridge } = await suite.openPage({
    t,
    answers: {
      prepare: { hold: true },
      play: { error: markup },
      'plugin:app|version': { value: markup },
      check_update: { value: markup },
    },
  });
  // Reads what is shown and fails at once when any text has turned into elements.
  const shown = async () => {
    const { strayElements, ...texts } = await page.evaluate(() => ({
      detail: document.getElementById('status-detail').textContent,
      label: document.getElementById('play-label').textContent,
      pack: document.getElementById('pack-meta').textContent,
      version: document.getElementById('version').textContent,
      update: document.getElementById('update-version').textContent,
      names: [...document.querySelectorAll('#options li')].map((li) => li.querySelector('b, strong').textContent),
      groups: [...document.querySelectorAll('#options [role="group"]')].map((g) => g.getAttribute('aria-label')),
      descriptions: [...document.querySelectorAll('#options li p')].map((p) => p.textContent),
      strayElements: document.querySelectorAll('img:not(.scene)').length +
        [...document.querySelectorAll('b')].filter((b) => b.textContent === 'x').length,
    }));
    assert.equal(strayElements, 0, 'no element made from a text');
    return texts;
  };

  const atStart = await shown();
  assert.deepEqual([atStart.version, atStart.update], [`Launcher ${markup}`, markup]);

  await bridge.emit('status', markup);
  const afterStep = await shown();
  assert.deepEqual([afterStep.label, afterStep.detail], [markup, markup]);

  await bridge.emit('progress', { done: 1, total: 2, current: markup });
  assert.equal((await shown()).detail, markup);

  await bridge.resolve('prepare', {
    pack: { name: markup, version: markup, minecraft: markup, neoforge: markup },
    options: [{ id: markup, name: markup, description: markup, enabled: true }],
    offline: false,
  });
  const afterRun = await shown();
  assert.equal(afterRun.pack, `Modpack ${markup} · NeoForge ${markup} · Minecraft ${markup}`);
  assert.deepEqual([afterRun.names, afterRun.groups, afterRun.descriptions], [[markup], [markup], [markup]]);

  await page.click('#play');
  assert.equal((await shown()).detail, markup);
});
