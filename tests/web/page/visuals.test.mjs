// The moving picture behind the page: the rift on its canvas and its sparks, the stone
// textures, the sprites, the screenshot backdrop and the play surge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { packMeta, startSuite } from '../support/page.mjs';
import { settle } from '../support/page-state.mjs';
import {
  animationsStarted,
  lensCells,
  lensOf,
  readRift,
  readScenes,
  recordAnimations,
  setDocumentHidden,
  shotPaths,
  sparksOf,
  visibleSrc,
  waitUntil,
} from '../support/visuals-probe.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

const held = { hold: true };
const options = [{ id: 'shaders', name: 'Shader', description: '', enabled: true }];

const readOpen = (page) => page.evaluate(() => document.querySelector('main.stage').style.getPropertyValue('--open'));

test('before the first rift frame the screenshots show undimmed, then the rift dims them', async (t) => {
  const { page } = await suite.openPage({ t, answers: { prepare: held } });
  const look = () => page.evaluate(() => ({
    open: document.querySelector('main.stage').style.getPropertyValue('--open'),
    filter: getComputedStyle(document.querySelector('#scenes img.scene')).filter,
  }));
  // The clock is paused at load: no frame has run yet.
  assert.deepEqual(await look(), { open: '', filter: 'brightness(1) saturate(1)' });
  await settle(page);
  assert.deepEqual(await look(), { open: '0.06', filter: 'brightness(0.53) saturate(0.483)' });
});

test('the stone textures are 16 × 16 cell images on the root, tiled by the ledge, drawer and buttons', async (t) => {
  const { page } = await suite.openPage({ t });
  const textures = await page.evaluate(async () => {
    const root = document.documentElement.style;
    const background = (selector) => {
      const style = getComputedStyle(document.querySelector(selector));
      return { image: style.backgroundImage, size: style.backgroundSize };
    };
    const read = async (name) => {
      const value = root.getPropertyValue(name);
      const match = /^url\("data:image\/svg\+xml,([^"]*)"\)$/.exec(value);
      if (!match) return { value };
      const svg = new DOMParser().parseFromString(decodeURIComponent(match[1]), 'image/svg+xml').documentElement;
      // Drawn by the browser itself, one canvas pixel per cell.
      const image = new Image();
      image.src = `data:image/svg+xml,${match[1]}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 16;
      canvas.height = 16;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0, 16, 16);
      const pixels = context.getImageData(0, 0, 16, 16).data;
      const hex = (i) => `#${[0, 1, 2].map((c) => pixels[i * 4 + c].toString(16).padStart(2, '0')).join('')}`.toUpperCase();
      return {
        value,
        viewBox: svg.getAttribute('viewBox'),
        shapeRendering: svg.getAttribute('shape-rendering'),
        rects: [...svg.querySelectorAll('rect')].map((r) =>
          ['x', 'y', 'width', 'height', 'fill'].map((name) => r.getAttribute(name)).join(' ')),
        drawn: Array.from({ length: 256 }, (_, i) => hex(i)),
      };
    };
    return {
      slate: await read('--tex-slate'),
      stone: await read('--tex-stone'),
      ledge: background('footer.ledge'),
      drawer: background('#drawer'),
      settings: background('#settings'),
      play: background('#play'),
    };
  });

  const slateColours = ['#2B2830', '#2F2B35', '#27242C', '#332F3A', '#24212A'];
  const grey = (fill) => {
    const v = Number(/^rgb\((\d+),\1,\1\)$/.exec(fill)?.[1]);
    return v >= 110 && v <= 169 ? `#${v.toString(16).padStart(2, '0').repeat(3)}`.toUpperCase() : null;
  };
  for (const [name, colourOf] of [['slate', (fill) => (slateColours.includes(fill) ? fill : null)], ['stone', grey]]) {
    const texture = textures[name];
    assert.equal(texture.viewBox, '0 0 16 16', name);
    assert.equal(texture.shapeRendering, 'crispEdges', name);
    assert.equal(texture.rects.length, 256, name);
    const colours = texture.rects.map((rect, i) => {
      const [x, y, width, height, fill] = rect.split(' ');
      assert.deepEqual([x, y, width, height], [String(i % 16), String(Math.floor(i / 16)), '1', '1'], `${name} cell ${i}`);
      assert.ok(colourOf(fill), `${name} cell ${i}: ${fill}`);
      return colourOf(fill);
    });
    assert.deepEqual(texture.drawn, colours, `${name} as the browser draws it`);
  }

  assert.deepEqual(textures.ledge, { image: textures.slate.value, size: '96px 96px' });
  assert.deepEqual(textures.drawer, { image: textures.slate.value, size: '96px 96px' });
  assert.deepEqual(textures.settings, { image: textures.stone.value, size: '64px 64px' });
  assert.ok(textures.play.image.includes(textures.stone.value), 'the play button layers the stone too');
});

test('the sprite placeholders become inline pixel images', async (t) => {
  const { page } = await suite.openPage({ t });
  const palette = { k: '#1A1420', b: '#6B4A2A', y: '#E8D9A8', g: '#4E8A3A', r: '#B0402A', o: '#C08A2A' };
  const sprites = {
    chest: [
      '..kkkkkkkkkkkk..', '..kobbbbbbbbok..', '..kbbbbbbbbbbk..', '..kbbbbbbbbbbk..', '..kkkkkkkkkkkk..',
      '..kbbbbkykbbbk..', '..kbbbbbkbbbbk..', '..kbbbbbbbbbbk..', '..kobbbbbbbbok..', '..kkkkkkkkkkkk..',
    ],
    scroll: [
      '..kkkkkkkkkkkk..', '.kbyyyyyyyyyybk.', '.kbyyyyyyyyyybk.', '..kyggyyyyyyyk..', '..kyyggyyggyyk..',
      '..kyyyyggyyyyk..', '..kyyyyyyyggyk..', '..kyrryyyyyyyk..', '..kyrryyyyyyyk..', '.kbyyyyyyyyyybk.',
      '.kbyyyyyyyyyybk.', '..kkkkkkkkkkkk..',
    ],
  };
  const found = await page.evaluate(() => ({
    placeholders: document.querySelectorAll('[data-sprite]').length,
    buttons: Object.fromEntries(['open-dir', 'settings'].map((id) => {
      const button = document.getElementById(id);
      const svg = button.querySelector('svg');
      return [id, {
        first: button.firstElementChild === svg,
        text: button.textContent,
        svgs: button.querySelectorAll('svg').length,
        className: svg.getAttribute('class'),
        ariaHidden: svg.getAttribute('aria-hidden'),
        viewBox: svg.getAttribute('viewBox'),
        shapeRendering: svg.getAttribute('shape-rendering'),
        rects: [...svg.querySelectorAll('rect')].map((r) =>
          ['x', 'y', 'width', 'height', 'fill'].map((name) => r.getAttribute(name))),
      }];
    })),
  }));
  assert.equal(found.placeholders, 0);

  const letterOf = Object.fromEntries(Object.entries(palette).map(([letter, fill]) => [fill, letter]));
  for (const [id, name, text, top] of [['open-dir', 'chest', 'Spielordner öffnen', 3], ['settings', 'scroll', 'Einstellungen', 2]]) {
    const { rects, ...svg } = found.buttons[id];
    assert.deepEqual(svg, {
      first: true, text, svgs: 1, className: 'sprite', ariaHidden: 'true', viewBox: '0 0 16 16', shapeRendering: 'crispEdges',
    }, id);
    // The 16 × 16 square as the rectangles paint it, back in palette letters.
    const square = Array.from({ length: 16 }, () => Array(16).fill('.'));
    for (const [x, y, width, height, fill] of rects) {
      assert.deepEqual([width, height], ['1', '1'], `${name} ${x},${y}`);
      assert.equal(square[y][x], '.', `${name}: one rectangle per cell (${x},${y})`);
      square[y][x] = letterOf[fill] ?? '?';
    }
    const expected = Array.from({ length: 16 }, (_, y) => sprites[name][y - top] ?? '.'.repeat(16));
    assert.deepEqual(square.map((row) => row.join('')), expected, name);
    assert.equal(Math.min(...rects.map(([, y]) => Number(y))), top, `${name} starts ${top} rows down`);
    assert.equal(rects.length, sprites[name].join('').replaceAll('.', '').length, name);
  }
});

// Read at the ready state under reduced motion, where no sparks cross the lenses: each row is
// then exactly its lens at full opening (h = w).
test('the rift bitmap follows the canvas box, also when the window is resized', async (t) => {
  const { page } = await suite.openPage({ t, reducedMotion: true });
  await settle(page);
  const cases = [
    { viewport: { width: 980, height: 640 }, columns: 164, rows: 84, base: 118, amplitude: 9 },
    { viewport: { width: 860, height: 600 }, columns: 144, rows: 78, base: 103, amplitude: 9 },
    // A canvas of at most 120 columns has its tear further right and less swollen.
    { viewport: { width: 700, height: 500 }, columns: 117, rows: 61, base: 93, amplitude: 6 },
    { viewport: { width: 980, height: 640 }, columns: 164, rows: 84, base: 118, amplitude: 9 },
  ];
  for (const [index, { viewport, columns, rows, base, amplitude }] of cases.entries()) {
    const size = `${viewport.width} × ${viewport.height}`;
    if (index > 0) {
      await page.setViewportSize(viewport);
      await waitUntil(page, (width) => document.querySelector('canvas.rift').width === width, columns, `the resize to ${size}`);
      await page.clock.runFor(200);
    }
    const rift = await readRift(page);
    assert.deepEqual([rift.width, rift.height, rift.open], [columns, rows, '1'], size);
    assert.deepEqual(sparksOf(rift), [], size);
    const lenses = rift.rows.map(lensOf);
    for (const [y, { x, h }] of lenses.entries()) {
      const where = `${size}, row ${y}: x ${x}, h ${h}`;
      assert.ok(Number.isInteger(x) && Math.abs(x - base) <= 8, where);
      assert.ok(Math.abs(x - (y === 0 ? base : lenses[y - 1].x)) <= 1, where);
      // h = nearest(swell + a nudge of less than 1.5 either way), and at least 1.
      const swell = Math.sin((y / rows) * Math.PI) * amplitude;
      assert.ok(h >= 1 && Math.abs(h - swell) <= 2, where);
    }
  }
});

test('sparks fly only while the rift stands fully open, and fade once a new run starts', async (t) => {
  const { page, bridge } = await suite.openPage({ t, answers: { prepare: [held, held] } });

  // Connecting: the rift stays narrow and bare.
  for (let second = 0; second < 8; second += 1) {
    await page.clock.runFor(1000);
    assert.deepEqual(sparksOf(await readRift(page)), [], `connecting, second ${second + 1}`);
  }

  // Ready: none while the opening still eases towards 1, some soon after it has snapped.
  await bridge.resolve('prepare', { pack: packMeta, options, offline: false });
  let rift;
  let frames = 0;
  do {
    await page.clock.runFor(100);
    rift = await readRift(page);
    if (rift.open !== '1') assert.deepEqual(sparksOf(rift), [], `still opening at ${rift.open}`);
    frames += 1;
    assert.ok(frames < 100, 'sparks within ten seconds of getting ready');
  } while (sparksOf(rift).length === 0);
  await page.clock.runFor(5000);
  assert.ok(sparksOf(await readRift(page)).length >= 5, 'a steady stream of sparks');

  // A new run, from an option switch: no new sparks, the flying ones go on and fade out.
  await page.click('#settings');
  await page.click('#options button:text-is("Aus")');
  assert.deepEqual(await bridge.held(), ['prepare']);
  await page.clock.runFor(500);
  assert.ok(sparksOf(await readRift(page)).length > 0, 'the sparks in flight keep going');
  await page.clock.runFor(7500);
  for (let step = 0; step < 8; step += 1) {
    // Every spark left is in its last 60 frames, so none is fully opaque.
    const sparks = sparksOf(await readRift(page));
    assert.ok(sparks.every((alpha) => alpha < 255), `only fading sparks: ${sparks}`);
    await page.clock.runFor(1000);
  }
  assert.deepEqual(sparksOf(await readRift(page)), [], 'all gone after their longest life');
});

test('the backdrop shows each screenshot once per round, in one order, and waits while hidden', async (t) => {
  const { page, load } = await suite.openPage({ t, navigate: false });
  await recordAnimations(page);
  await load({ t });
  const paths = await shotPaths();
  assert.equal(paths.length, 8);

  let scenes = await readScenes(page);
  assert.deepEqual(scenes.map(({ tag }) => tag), ['img', 'img']);
  assert.deepEqual(scenes.map(({ visible }) => visible), [true, false]);
  assert.equal(scenes[1].src, scenes[0].src, 'the second image starts as a copy of the first');
  const shown = [scenes[0].src];

  const pans = async () => (await animationsStarted(page)).filter(({ target }) => target !== 'scenes');
  const tick = async () => {
    const before = visibleSrc(await readScenes(page))[0];
    await page.clock.runFor(5000);
    await waitUntil(page, (previous) => {
      const visible = [...document.querySelectorAll('#scenes img.is-visible')];
      return visible.length === 1 && visible[0].getAttribute('src') !== new URL(previous, location.href).pathname;
    }, before, `a change from ${before}`);
    scenes = await readScenes(page);
    assert.equal(scenes.length, 2);
    assert.equal(visibleSrc(scenes).length, 1);
    shown.push(visibleSrc(scenes)[0]);
  };

  for (let i = 0; i < 9; i += 1) await tick();
  assert.deepEqual([...shown.slice(0, 8)].sort(), paths, 'all eight in the first round');
  assert.deepEqual(shown.slice(8), shown.slice(0, 2), 'the second round starts the same way');

  await setDocumentHidden(page, true);
  const hiddenAt = await readScenes(page);
  const pansBefore = (await pans()).length;
  await page.clock.runFor(15_000);
  assert.deepEqual(await readScenes(page), hiddenAt, 'nothing moves while hidden');
  assert.equal((await pans()).length, pansBefore);
  await setDocumentHidden(page, false);

  for (let i = 0; i < 6; i += 1) await tick();
  assert.deepEqual(shown.slice(8), shown.slice(0, 8), 'the second round is the first again');

  // Every image that comes in pans once, from the resting scale to a slight drift.
  const started = await pans();
  assert.deepEqual(started.map(({ src }) => src), shown, 'one pan per image shown');
  for (const { target, keyframes, timing } of started) {
    assert.equal(target, 'img');
    assert.deepEqual(timing, { duration: 6400, easing: 'linear', fill: 'forwards' });
    assert.deepEqual(keyframes[0], { offset: 0, transform: 'scale(1.04)' });
    const [, tx, ty] = /^scale\(1\.1\) translate\((-?[\d.e-]+)%, (-?[\d.e-]+)%\)$/.exec(keyframes[1].transform) ?? [];
    assert.ok(Math.abs(tx) < 2 && Math.abs(ty) < 1.25, keyframes[1].transform);
  }
});

// Jumping 5 s ahead fires the backdrop's tick once (and one rift frame); waiting for each change
// makes every tick a real swap, so a pan that outlived its image would pile up.
test('ten minutes on, the backdrop still has two images and no pile of animations', async (t) => {
  const { page } = await suite.openPage({ t });
  const look = () => page.evaluate(() => ({
    images: document.querySelectorAll('#scenes > img').length,
    animations: document.getAnimations().length,
  }));
  let visible = visibleSrc(await readScenes(page))[0];
  for (let tick = 1; tick <= 120; tick += 1) {
    await page.clock.fastForward(5000);
    visible = await waitUntil(page, (previous) => {
      const now = document.querySelector('#scenes img.is-visible')?.getAttribute('src');
      return now !== previous && now;
    }, visible, `the change at tick ${tick}`);
    const now = await look();
    assert.equal(now.images, 2, `tick ${tick}`);
    assert.ok(now.animations <= 4, `tick ${tick}: ${now.animations} animations`);
  }
});

test('a successful play flares the rift and bounces the screenshots', async (t) => {
  const { page, load } = await suite.openPage({ t, navigate: false });
  await recordAnimations(page);
  await load({ t });
  await settle(page);
  const ready = lensCells(await readRift(page));

  await page.click('#play');
  const started = (await animationsStarted(page)).filter(({ target }) => target === 'scenes');
  assert.deepEqual(started, [{
    target: 'scenes',
    src: null,
    keyframes: [
      { offset: 0, transform: 'scale(1)' },
      { offset: 0.45, transform: 'scale(1.07)' },
      { offset: 1, transform: 'scale(1)' },
    ],
    timing: { duration: 1600, easing: 'cubic-bezier(0.16, 1, 0.3, 1)', fill: 'auto' },
  }]);

  // The screenshots stay undimmed (`--open` never passes 1) while the tear opens wider.
  let widest = 0;
  for (let step = 0; step < 12; step += 1) {
    await page.clock.runFor(100);
    const rift = await readRift(page);
    assert.equal(rift.open, '1');
    widest = Math.max(widest, lensCells(rift));
  }
  assert.ok(widest > ready + 40, `the tear widens: ${ready} cells, at most ${widest}`);
  // `--open` stays 1 throughout, so wait out the easing back by time.
  await page.clock.runFor(6000);
  const after = lensCells(await readRift(page));
  assert.ok(Math.abs(after - ready) < 20, `and closes back to fully open: ${ready} then ${after}`);
});

// The surge hands the openness back to full after 900 ms; a run that starts or fails in those
// 900 ms has set its own, which must stand (no fully open rift, no sparks over a running sync).
test('a run that starts or fails during the play surge keeps its own openness', async (t) => {
  const cases = [
    { name: 'a run in progress', prepare: held, open: '0.06' },
    { name: 'a failed run', prepare: { error: 'Keine Verbindung zu pack.ambrel.example' }, open: '0.03' },
  ];
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { name, prepare, open } of cases) {
    await t.test(name, async (t) => {
      const { page } = await load({
        t,
        answers: { prepare: [{ value: { pack: packMeta, options, offline: false } }, prepare] },
      });
      // Played before the rift has ever stood fully open, so any spark comes from after the press.
      await page.click('#play');
      await page.clock.runFor(300);
      await page.click('#settings');
      await page.click('#options button:text-is("Aus")');
      await settle(page);
      for (let second = 0; second < 4; second += 1) {
        const rift = await readRift(page);
        assert.deepEqual([rift.open, sparksOf(rift)], [open, []], `second ${second} after settling`);
        await page.clock.runFor(1000);
      }
    });
  }
});
