// The settings drawer: opening and closing, the memory slider, the option switches and the
// game folder button.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { packMeta, startSuite } from '../support/page.mjs';
import { readState } from '../support/page-state.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

const held = { hold: true };
const options = [
  { id: 'shaders', name: 'Shader', description: 'Schönere Beleuchtung.', enabled: false },
  { id: 'minimap', name: 'Karte', description: '', enabled: true },
];
const prepared = (opts = options) => ({ value: { pack: packMeta, options: opts, offline: false } });

const drawerState = (page) => page.evaluate(() => {
  const drawer = document.getElementById('drawer');
  // Moving the focus into the sliding drawer must not scroll anything.
  const scrolled = [document.scrollingElement, document.body, document.querySelector('main.stage')]
    .some((el) => el.scrollLeft !== 0 || el.scrollTop !== 0);
  return {
    open: drawer.hasAttribute('data-open'),
    inert: drawer.inert,
    expanded: document.getElementById('settings').getAttribute('aria-expanded'),
    focus: document.activeElement?.id || document.activeElement?.tagName,
    scrolled,
  };
});
const opened = { open: true, inert: false, expanded: 'true', focus: 'ram', scrolled: false };
const closed = { open: false, inert: true, expanded: 'false', focus: 'settings', scrolled: false };

const saves = async (bridge) =>
  (await bridge.calls()).filter((c) => c.command === 'save_settings').map((c) => c.args);
const count = async (bridge, command) => (await bridge.commands()).filter((c) => c === command).length;

test('the drawer opens and closes through its button, Schließen and Escape', async (t) => {
  const { page } = await suite.openPage({ t });
  await page.focus('#play');
  await page.keyboard.press('Escape');
  assert.deepEqual(await drawerState(page), { ...closed, focus: 'play' }, 'Escape while closed does nothing');

  const ways = [
    ['settings', () => page.click('#settings')],
    ['Schließen', () => page.click('#drawer-close')],
    ['Escape', () => page.keyboard.press('Escape')],
  ];
  for (const [name, close] of ways) {
    await page.click('#settings');
    assert.deepEqual(await drawerState(page), opened, `opened before closing by ${name}`);
    await close();
    assert.deepEqual(await drawerState(page), closed, `closed by ${name}`);
  }
});

test('the memory slider shows its value and saves the whole settings on commit', async (t) => {
  const { page, bridge } = await suite.openPage({
    t,
    answers: { get_settings: { value: { ram_gb: 6, optional: { shaders: true } } }, prepare: held },
  });
  assert.equal(await page.inputValue('#ram'), '6');
  assert.equal(await page.textContent('#ram-out'), '6 GB');
  await page.click('#settings');

  await page.evaluate(() => {
    const ram = document.getElementById('ram');
    ram.value = '11';
    ram.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await page.textContent('#ram-out'), '11 GB');
  assert.deepEqual(await saves(bridge), [], 'moving alone saves nothing');

  // The keyboard moves and commits at once; it works while the first run is still going.
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('#ram-out'), '12 GB');
  assert.deepEqual(await saves(bridge), [{ settings: { ram_gb: 12, optional: { shaders: true } } }]);
  assert.equal(await count(bridge, 'prepare'), 1, 'no run follows a memory change');
});

test('a stored memory outside the slider range is shown as stored', async (t) => {
  const { page } = await suite.openPage({ t, answers: { get_settings: { value: { ram_gb: 64, optional: {} } } } });
  assert.deepEqual(
    [await page.inputValue('#ram'), await page.textContent('#ram-out')],
    ['16', '64 GB']);
});

test('an option switch saves the choice, then runs a preparation', async (t) => {
  const cases = [
    { press: ['Shader', 'An'], optional: { shaders: true, old: false } },
    { press: ['Shader', 'Aus'], optional: { shaders: false, old: false }, note: 'the pressed button still saves' },
    { press: ['Karte', 'Aus'], optional: { minimap: false, old: false } },
  ];
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { press: [name, choice], optional } of cases) {
    await t.test(`${name} ${choice}`, async (t) => {
      const { page, bridge } = await load({
        t,
        answers: {
          get_settings: { value: { ram_gb: 5, optional: { old: false } } },
          prepare: [prepared(), held],
          save_settings: held,
        },
      });
      await page.click('#settings');
      await page.click(`#options [role="group"][aria-label="${name}"] button:text-is("${choice}")`);
      assert.deepEqual(await saves(bridge), [{ settings: { ram_gb: 5, optional } }]);
      assert.equal(await count(bridge, 'prepare'), 1, 'the run waits for the save');

      await bridge.resolve('save_settings');
      assert.equal(await count(bridge, 'prepare'), 2);
      assert.deepEqual((await bridge.commands()).slice(-2), ['save_settings', 'prepare']);
      const rebuilt = options.map((o) => ({ ...o, enabled: o.id in optional ? optional[o.id] : o.enabled }));
      await bridge.resolve('prepare', prepared(rebuilt).value);
      const row = (await readState(page)).options.find((r) => r.name === name);
      assert.deepEqual(row.buttons, choice === 'An' ? ['An:true', 'Aus:false'] : ['An:false', 'Aus:true']);
    });
  }
});

test('option presses are ignored while a run or the previous save is pending', async (t) => {
  const { page, bridge } = await suite.openPage({
    t,
    answers: { prepare: [prepared(), held], save_settings: held },
  });
  await page.click('#settings');
  const press = (name, choice) =>
    page.dispatchEvent(`#options [role="group"][aria-label="${name}"] button:text-is("${choice}")`, 'click');

  await press('Shader', 'An');
  await press('Karte', 'Aus');
  assert.equal((await saves(bridge)).length, 1, 'ignored while the save is pending');

  await bridge.resolve('save_settings');
  assert.equal(await count(bridge, 'prepare'), 2);
  await press('Karte', 'Aus');
  assert.equal((await saves(bridge)).length, 1, 'ignored while the run is in progress');
  assert.equal(await count(bridge, 'prepare'), 2);
});

// In the failed state the play button stays usable while an option's save is pending: the retry
// and the save's own run must not both sync into the game folder at once.
test('an option saved during a retry runs its preparation after the retry, not beside it', async (t) => {
  const { page, bridge } = await suite.openPage({
    t,
    answers: {
      prepare: [prepared(), { error: 'Keine Verbindung zu pack.ambrel.example' }, held],
      save_settings: [{ value: null }, held],
    },
  });
  const choose = (name, choice) =>
    page.click(`#options [role="group"][aria-label="${name}"] button:text-is("${choice}")`);
  await page.click('#settings');
  await choose('Shader', 'An');
  assert.equal((await readState(page)).label, 'Erneut versuchen');

  await choose('Karte', 'Aus');
  await page.click('#drawer-close');
  await page.click('#play');
  assert.deepEqual(await bridge.held(), ['save_settings', 'prepare']);
  await bridge.resolve('save_settings');
  assert.deepEqual(await bridge.held(), ['prepare'], 'one run at a time');

  // The save's run follows once the retry has ended, so the saved choice is synced.
  await bridge.resolve('prepare', prepared().value);
  assert.deepEqual(await bridge.held(), ['prepare']);
  assert.equal(await count(bridge, 'prepare'), 4);
  assert.equal((await readState(page)).label, 'Prüfe Modpack');
  await bridge.resolve('prepare', prepared().value);
  assert.deepEqual(await bridge.held(), []);
  const state = await readState(page);
  assert.deepEqual([state.label, state.disabled, state.main], ['Spielen', false, 'Alles bereit']);
});

test('a failed option save shows the error and runs nothing', async (t) => {
  const { page, bridge } = await suite.openPage({
    t,
    answers: { prepare: prepared(), save_settings: { error: 'settings.json konnte nicht gespeichert werden: Read-only file system' } },
  });
  await page.click('#settings');
  await page.click('#options [role="group"][aria-label="Shader"] button:text-is("An")');
  const state = await readState(page);
  assert.deepEqual(
    [state.main, state.detail, state.tone, state.label, state.disabled],
    ['Einstellungen nicht gespeichert', 'settings.json konnte nicht gespeichert werden: Read-only file system', 'error', 'Spielen', false]);
  assert.equal(await count(bridge, 'prepare'), 1);
  assert.deepEqual(state.options[0].buttons, ['An:false', 'Aus:true']);
});

test('the game folder button opens the folder, also during a run, and shows nothing', async (t) => {
  const { page, bridge } = await suite.openPage({ t, answers: { prepare: held } });
  await page.click('#settings');
  const before = await readState(page);
  await page.click('#open-dir');
  assert.equal(await count(bridge, 'open_game_dir'), 1);
  assert.deepEqual(await readState(page), before);
});
