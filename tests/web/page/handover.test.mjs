// Handing the start over to the Minecraft Launcher, and how every failure is shown.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { packMeta, startSuite } from '../support/page.mjs';
import { readState } from '../support/page-state.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

const count = async (bridge, command) => (await bridge.commands()).filter((c) => c === command).length;
const readyButton = { label: 'Spielen', p: 1, disabled: false, mode: '' };
const buttonOf = ({ label, p, disabled, mode }) => ({ label, p, disabled, mode });

test('a successful play tells the player where to go on', async (t) => {
  const { page, bridge } = await suite.openPage({ t });
  await page.click('#play');
  await page.clock.runFor(2000);
  const state = await readState(page);
  assert.deepEqual([state.main, state.detail, state.tone], [
    'Minecraft Launcher geöffnet',
    'Wähle Ambrel III und klicke dort auf Spielen. War der Launcher schon offen, starte ihn neu.',
    '',
  ]);
  assert.deepEqual(buttonOf(state), readyButton);
  await page.click('#play');
  assert.deepEqual([await count(bridge, 'play'), await count(bridge, 'prepare')], [2, 1]);
});

test('a failed play keeps the button ready and plays again on the next click', async (t) => {
  const { page, bridge } = await suite.openPage({ t, answers: { play: [{ error: 'launcher_profiles.json fehlt' }, { value: null }] } });
  await page.click('#play');
  const state = await readState(page);
  assert.deepEqual([state.main, state.detail, state.tone], ['Start nicht möglich', 'launcher_profiles.json fehlt', 'error']);
  assert.deepEqual(buttonOf(state), readyButton);
  await page.click('#play');
  assert.deepEqual([await count(bridge, 'play'), await count(bridge, 'prepare')], [2, 1]);
  assert.equal((await readState(page)).main, 'Minecraft Launcher geöffnet');
});

test('the play button does nothing while a run is in progress', async (t) => {
  const { page, bridge } = await suite.openPage({ t, answers: { prepare: { hold: true } } });
  assert.equal(await page.isDisabled('#play'), true);
  await page.dispatchEvent('#play', 'click');
  assert.deepEqual([await count(bridge, 'play'), await count(bridge, 'prepare')], [0, 1]);
});

// Long enough to need several lines in the status block at the smallest window.
const error = 'Die Datei mods/ein-sehr-langer-modname-mit-vielen-teilen-1.21.1.jar konnte nicht ' +
  'geschrieben werden: No space left on device. Bitte Speicherplatz freigeben und es erneut ' +
  'versuchen; der Launcher setzt dort fort, wo er aufgehört hat, und lädt nur fehlende Dateien.';

const openDrawer = (page) => page.click('#settings');
const failures = [
  { operation: 'get_settings', headline: 'Start fehlgeschlagen', answers: { get_settings: { error } } },
  { operation: 'the version query', headline: 'Start fehlgeschlagen', answers: { 'plugin:app|version': { error } } },
  { operation: 'prepare', headline: 'Vorbereitung unterbrochen', answers: { prepare: { error } } },
  { operation: 'play', headline: 'Start nicht möglich', answers: { play: { error } }, act: (page) => page.click('#play') },
  {
    operation: 'save_settings from the slider',
    headline: 'Einstellungen nicht gespeichert',
    answers: { save_settings: { error } },
    act: async (page) => { await openDrawer(page); await page.keyboard.press('ArrowLeft'); },
  },
  {
    operation: 'save_settings from an option',
    headline: 'Einstellungen nicht gespeichert',
    answers: {
      save_settings: { error },
      prepare: { value: { pack: packMeta, options: [{ id: 'a', name: 'A', description: '', enabled: true }], offline: false } },
    },
    act: async (page) => { await openDrawer(page); await page.click('#options button:text-is("Aus")'); },
  },
  {
    operation: 'open_game_dir',
    headline: 'Ordner nicht geöffnet',
    answers: { open_game_dir: { error } },
    act: async (page) => { await openDrawer(page); await page.click('#open-dir'); },
  },
  {
    operation: 'install_update',
    headline: 'Update fehlgeschlagen',
    answers: { check_update: { value: '0.2.0' }, install_update: { error } },
    act: (page) => page.click('#update-btn'),
  },
];

const detailBox = (page) => page.evaluate(() => {
  const detail = document.getElementById('status-detail');
  const rect = detail.getBoundingClientRect();
  return {
    lines: rect.height / parseFloat(getComputedStyle(detail).lineHeight),
    clipped: detail.scrollHeight > detail.clientHeight + 1,
    inWindow: rect.top >= 0 && rect.bottom <= window.innerHeight,
  };
});

// The contrast to the failures below: a detail that is not an error is cut after two lines.
test('a long file name during the download takes at most two lines', async (t) => {
  const { page, bridge } = await suite.openPage({ t, answers: { prepare: { hold: true } }, viewport: { width: 860, height: 600 } });
  await bridge.emit('progress', { done: 1, total: 9, current: error });
  assert.equal((await readState(page)).detail, error);
  const box = await detailBox(page);
  assert.ok(box.lines <= 2.01, `${box.lines} lines`);
  assert.equal(box.clipped, true);
});

test('every failure shows its headline and the whole error', async (t) => {
  const { load } = await suite.openPage({ t, navigate: false, viewport: { width: 860, height: 600 } });
  for (const { operation, headline, answers, act } of failures) {
    await t.test(operation, async (t) => {
      const { page } = await load({ t, answers });
      await act?.(page);
      const state = await readState(page);
      assert.deepEqual([state.main, state.detail, state.tone], [headline, error, 'error']);
      const box = await detailBox(page);
      assert.ok(box.lines > 2.5, `the error takes ${box.lines} lines, more than two`);
      assert.deepEqual([box.clipped, box.inWindow], [false, true]);
    });
  }
});
