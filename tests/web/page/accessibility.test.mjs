// Keyboard and assistive-technology access, and the page's own fonts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { packMeta, startSuite } from '../support/page.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

const answers = {
  check_update: { value: '0.2.0' },
  prepare: {
    value: {
      pack: packMeta,
      options: [
        { id: 'shaders', name: 'Shader', description: 'Schönere Beleuchtung.', enabled: false },
        { id: 'minimap', name: 'Karte', description: '', enabled: true },
      ],
      offline: false,
    },
  },
};

// A control by its id, or an option segment by its switch's label and its own text.
function focusedControl() {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  const group = el.closest('[role="group"]');
  const name = el.id || (group ? `${group.getAttribute('aria-label')} ${el.textContent}` : el.outerHTML.slice(0, 60));
  const style = getComputedStyle(el);
  return { name, look: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} | ${style.boxShadow}` };
}

function unfocusedLooks() {
  document.activeElement?.blur();
  const looks = {};
  for (const el of document.querySelectorAll('button, input')) {
    const group = el.closest('[role="group"]');
    const name = el.id || (group ? `${group.getAttribute('aria-label')} ${el.textContent}` : '');
    const style = getComputedStyle(el);
    looks[name] = `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} | ${style.boxShadow}`;
  }
  return looks;
}

// Presses Tab until every control has had the focus twice over and checks the order of the
// cycle (whatever outside the page takes the focus in between is skipped).
async function tabCycle(page, expected) {
  const reached = [];
  for (let i = 0; i < expected.length * 2 + 2; i++) {
    await page.keyboard.press('Tab');
    const control = await page.evaluate(focusedControl);
    if (control) reached.push(control);
  }
  const names = reached.map((c) => c.name);
  const start = names.indexOf(expected[0]);
  assert.ok(start >= 0, `${expected[0]} is reached: ${names.join(', ')}`);
  assert.deepEqual(names.slice(start, start + expected.length), expected);
  assert.deepEqual([...new Set(names)].sort(), [...expected].sort(), 'nothing else is reachable');
  return reached.slice(start, start + expected.length);
}

const closedOrder = ['update-btn', 'play', 'settings'];
const openOrder = [
  'update-btn', 'drawer-close', 'ram', 'Shader An', 'Shader Aus', 'Karte An', 'Karte Aus', 'open-dir', 'play', 'settings',
];

test('every control is reached by Tab in order and shows its focus', async (t) => {
  const { page } = await suite.openPage({ t, answers });
  await page.mouse.move(400, 300);

  const closedLooks = await page.evaluate(unfocusedLooks);
  for (const { name, look } of await tabCycle(page, closedOrder)) {
    assert.notEqual(look, closedLooks[name], `${name} shows its focus`);
  }

  await page.focus('#settings');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ram');
  await page.mouse.move(400, 300);
  const openLooks = await page.evaluate(unfocusedLooks);
  await page.focus('#ram');
  for (const { name, look } of await tabCycle(page, openOrder)) {
    if (name === 'drawer-close') assert.equal(look, openLooks[name], 'the quiet button keeps its own look');
    else assert.notEqual(look, openLooks[name], `${name} shows its focus`);
  }

  await page.focus('#drawer-close');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'settings');
  await tabCycle(page, closedOrder);
});

test('the slider and the option switches carry their names', async (t) => {
  const { page } = await suite.openPage({ t, answers });
  await page.click('#settings');
  await assertCount(page.getByRole('slider', { name: 'Arbeitsspeicher', exact: true }), 1);
  for (const [name, pressed] of [['Shader', 'Aus'], ['Karte', 'An']]) {
    const group = page.getByRole('group', { name, exact: true });
    await assertCount(group, 1);
    await assertCount(group.getByRole('button', { name: pressed, exact: true, pressed: true }), 1);
    await assertCount(group.getByRole('button', { pressed: false }), 1);
  }
  await assertCount(page.getByRole('status').filter({ hasText: 'Online · 3 / 20' }), 1);
});

// The focused control: an option segment by its switch's label and its own text, else its id.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const group = el?.closest('[role="group"]');
  const name = group ? `${group.getAttribute('aria-label')} ${el.textContent}` : el?.id || el?.tagName;
  return { name, pressed: el?.getAttribute('aria-pressed') ?? null, ring: el?.matches(':focus-visible') ?? false };
});

// WebKit moves the focus off a button once it is disabled, Chromium keeps it there.
const dropFocusAsWebKitDoes = (page) => page.evaluate(() => document.activeElement.blur());

// A successful run rebuilds the rows and so takes the focus from the pressed button; a keyboard
// user must not be dropped back to the start of the page. Where the rows stay, so does the focus.
test('after a keyboard press on an option switch the focus returns to that option', async (t) => {
  const shadersOn = structuredClone(answers.prepare);
  shadersOn.value.options[0].enabled = true;
  const error = { error: 'Keine Verbindung zu pack.ambrel.example' };
  const cases = [
    { name: 'the run rebuilds the rows', prepare: [answers.prepare, shadersOn], focus: ['Shader An', 'true'] },
    { name: 'the run fails and the rows stay', prepare: [answers.prepare, error], focus: ['Shader An', 'false'] },
    { name: 'the save fails', save: error, focus: ['Shader An', 'false'] },
    {
      // The rows still show the old choice: the focus must not land on it.
      name: 'the focus left the locked switch and the run fails',
      prepare: [answers.prepare, { hold: true }],
      meanwhile: async (page, bridge) => {
        await dropFocusAsWebKitDoes(page);
        await bridge.reject('prepare', error.error);
      },
      focus: ['Shader An', 'false'],
    },
    {
      name: 'the player has moved on meanwhile',
      prepare: [answers.prepare, { hold: true }],
      meanwhile: async (page, bridge) => {
        await page.focus('#ram');
        await bridge.resolve('prepare', shadersOn.value);
      },
      focus: ['ram', null],
    },
  ];
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { name, prepare = answers.prepare, save = { value: null }, meanwhile, focus } of cases) {
    await t.test(name, async (t) => {
      const { page, bridge } = await load({ t, answers: { ...answers, prepare, save_settings: save } });
      await page.focus('#settings');
      await page.keyboard.press('Enter');
      await page.focus('#options [role="group"][aria-label="Shader"] button:text-is("An")');
      await page.keyboard.press('Enter');
      await meanwhile?.(page, bridge);
      assert.deepEqual(await focused(page), { name: focus[0], pressed: focus[1], ring: true });
    });
  }
});

// The play button is locked for the whole run that "Erneut versuchen" starts.
test('after a keyboard press on "Erneut versuchen" the focus is on the play button once the run ends', async (t) => {
  const error = { error: 'Keine Verbindung zu pack.ambrel.example' };
  const cases = [
    { name: 'the run succeeds', end: (bridge) => bridge.resolve('prepare', answers.prepare.value), focus: 'play' },
    { name: 'the run fails again', end: (bridge) => bridge.reject('prepare', error.error), focus: 'play' },
    {
      name: 'the player has moved on meanwhile',
      end: async (bridge, page) => {
        await page.focus('#settings');
        await bridge.resolve('prepare', answers.prepare.value);
      },
      focus: 'settings',
    },
  ];
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { name, end, focus } of cases) {
    await t.test(name, async (t) => {
      const { page, bridge } = await load({ t, answers: { ...answers, prepare: [error, { hold: true }] } });
      await page.focus('#play');
      await page.keyboard.press('Enter');
      await dropFocusAsWebKitDoes(page);
      await end(bridge, page);
      assert.deepEqual(await focused(page), { name: focus, pressed: null, ring: true });
    });
  }
});

async function assertCount(locator, expected) {
  assert.equal(await locator.count(), expected, String(locator));
}

test('the five fonts are fetched once each and are in use', async (t) => {
  const { page, load } = await suite.openPage({ t, answers, navigate: false });
  const fetched = [];
  page.on('response', (response) => {
    if (response.url().endsWith('.woff2')) fetched.push(new URL(response.url()).pathname.replace(/-[\w-]{8}\.woff2$/, ''));
  });
  await load();
  await page.click('#settings'); // the drawer's italic hint and headings are laid out too
  await page.evaluate(() => document.fonts.ready);

  assert.deepEqual(fetched.sort(), [
    '/assets/alegreya-400-700',
    '/assets/alegreya-400-700-italic',
    '/assets/alegreya-sc-500',
    '/assets/alegreya-sc-700',
    '/assets/jacquard-24-400',
  ]);
  const faces = await page.evaluate(() => [...document.fonts].map(
    (f) => `${f.family.replace(/"/g, '')} ${f.style} ${f.weight} ${f.display} ${f.status}`).sort());
  assert.deepEqual(faces, [
    'Alegreya SC normal 500 block loaded',
    'Alegreya SC normal 700 block loaded',
    'Alegreya italic 400 700 block loaded',
    'Alegreya normal 400 700 block loaded',
    'Jacquard 24 normal 400 block loaded',
  ]);
  const checks = await page.evaluate(() =>
    ['16px "Jacquard 24"', '16px "Alegreya"', 'italic 16px "Alegreya"', '500 16px "Alegreya SC"', '700 16px "Alegreya SC"']
      .map((font) => [font, document.fonts.check(font)]));
  assert.deepEqual(checks.filter(([, ok]) => !ok), []);
});
