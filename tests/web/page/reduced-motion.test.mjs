// The page for a player whose system asks for reduced motion: a still backdrop, a rift that
// opens and closes but bears no sparks, no play surge and a drawer that does not slide.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../support/page.mjs';
import { readState, settle } from '../support/page-state.mjs';
import {
  animationsStarted,
  lensCells,
  readRift,
  readScenes,
  recordAnimations,
  shotPaths,
  sparksOf,
} from '../support/visuals-probe.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

async function openStill(t) {
  const { page, load } = await suite.openPage({ t, navigate: false, reducedMotion: true });
  await recordAnimations(page);
  await load({ t });
  return page;
}

const motion = (page) => page.evaluate(() => {
  const drawer = document.getElementById('drawer');
  return {
    animations: document.getAnimations().length,
    sceneTransition: getComputedStyle(document.querySelector('#scenes img')).transitionDuration,
    drawerTransition: getComputedStyle(drawer).transitionDuration,
    drawerShown: drawer.checkVisibility({ visibilityProperty: true }),
    drawerTransform: getComputedStyle(drawer).transform,
  };
});

test('the backdrop stands still on one screenshot and the drawer opens without sliding', async (t) => {
  const page = await openStill(t);
  const scenes = await readScenes(page);
  assert.equal(scenes.length, 1);
  assert.deepEqual({ ...scenes[0], src: null }, { tag: 'img', src: null, visible: true });
  assert.ok((await shotPaths()).includes(scenes[0].src), scenes[0].src);
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.querySelector('#scenes img')).transform),
    'matrix(1.04, 0, 0, 1.04, 0, 0)', 'at its resting scale');

  const still = { animations: 0, sceneTransition: '0s', drawerTransition: '0s', drawerShown: false };
  for (let step = 1; step <= 6; step += 1) {
    await page.clock.runFor(5000);
    assert.deepEqual(await readScenes(page), scenes, `after ${step * 5} s`);
    const { drawerTransform, ...now } = await motion(page);
    assert.deepEqual(now, still, `after ${step * 5} s`);
  }

  await page.click('#settings');
  assert.deepEqual(await motion(page), { ...still, drawerShown: true, drawerTransform: 'none' }, 'open at once');
  await page.click('#drawer-close');
  const { drawerTransform, ...closed } = await motion(page);
  assert.deepEqual(closed, still, 'closed at once');

  // Read once at load: the system setting changing later starts nothing on this page.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.clock.runFor(15_000);
  assert.deepEqual(await readScenes(page), scenes, 'still the same screenshot');
  assert.deepEqual(await animationsStarted(page), []);
});

test('the rift opens fully without sparks, and play brings no surge', async (t) => {
  const page = await openStill(t);
  await settle(page);
  const ready = await readRift(page);
  assert.equal(ready.open, '1');
  const fullyOpen = lensCells(ready);

  for (let second = 1; second <= 10; second += 1) {
    await page.clock.runFor(1000);
    const rift = await readRift(page);
    assert.deepEqual([rift.open, lensCells(rift), sparksOf(rift)], ['1', fullyOpen, []], `ready, second ${second}`);
  }

  await page.click('#play');
  assert.equal((await readState(page)).main, 'Minecraft Launcher geöffnet');
  for (let step = 1; step <= 12; step += 1) {
    await page.clock.runFor(100);
    const rift = await readRift(page);
    assert.deepEqual([rift.open, lensCells(rift), sparksOf(rift)], ['1', fullyOpen, []], `${step * 100} ms after play`);
  }
  assert.deepEqual(await animationsStarted(page), []);
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
});
