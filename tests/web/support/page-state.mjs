// Readers for what the launcher page shows, as plain data the tests compare whole.
import fs from 'node:fs/promises';
import path from 'node:path';
import { artifactsDir } from './env.mjs';

// The rift eases toward its target about ten times a second and snaps once it is close;
// six seconds of fake time are enough from any target to any other. Once `--open` stands still
// over a whole second (about ten frames, each of which would move it) it has snapped.
export const settleMs = 6000;

export async function settle(page) {
  const readOpen = () => page.evaluate(() => document.querySelector('main.stage').style.getPropertyValue('--open'));
  let previous = await readOpen();
  for (let elapsed = 0; elapsed < settleMs; elapsed += 1000) {
    await page.clock.runFor(1000);
    const current = await readOpen();
    if (current !== '' && current === previous) return;
    previous = current;
  }
}

// The play button, the status block, the pack line, the option rows and the openness.
export function readState(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const shown = (el) => el.checkVisibility();
    const play = byId('play');
    const detail = byId('status-detail');
    const fill = getComputedStyle(play).getPropertyValue('--p').trim();
    const open = document.querySelector('main.stage').style.getPropertyValue('--open').trim();
    const options = [...byId('options').children].map((row) => {
      const group = row.querySelector('[role="group"]');
      return {
        name: row.querySelector('b, strong')?.textContent ?? null,
        group: group?.getAttribute('aria-label') ?? null,
        buttons: [...(group?.querySelectorAll('button') ?? [])].map(
          (b) => `${b.textContent}:${b.getAttribute('aria-pressed')}${b.disabled ? ':disabled' : ''}`),
        description: row.querySelector('p')?.textContent ?? null,
      };
    });
    return {
      label: byId('play-label').textContent,
      p: fill === '' ? 0 : Number(fill),
      disabled: play.disabled,
      mode: play.getAttribute('data-mode') ?? '',
      main: byId('status-main').textContent,
      detail: detail.textContent,
      tone: detail.getAttribute('data-tone') ?? '',
      pack: byId('pack-meta').textContent,
      options,
      emptyHintShown: shown(byId('options-empty')),
      open: open === '' ? null : Number(open),
    };
  });
}

// Numbers differ by rounding only when computed along another path (1/3 of a fill and so on).
export function assertStateEqual(assert, actual, expected, message) {
  const near = (a, b) => typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) < 1e-9;
  const normalised = { ...actual };
  for (const key of ['p', 'open']) {
    if (near(actual[key], expected[key])) normalised[key] = expected[key];
  }
  assert.deepEqual(normalised, expected, message);
}

export async function saveArtifact(page, name) {
  await fs.mkdir(artifactsDir, { recursive: true });
  // Transitions are run to their end, so that a picture never catches the drawer half-way.
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`), animations: 'disabled' });
}
