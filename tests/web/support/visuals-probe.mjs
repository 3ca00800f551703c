// Readers for the page's moving picture: the rift's canvas, the backdrop's images and the
// animations the page starts.
//
//   await recordAnimations(page)    before load: keep every Element.animate call of the page
//   await animationsStarted(page)   those calls: { target, src, keyframes, timing }
//   await readRift(page)            the canvas read back cell by cell (see below)
//   await readScenes(page)          the backdrop's images: { src, visible }
//   await setDocumentHidden(page, hidden)
//   await waitUntil(page, fn, arg, what)
//   shotPaths()                     the eight screenshot paths of the built page
import fs from 'node:fs/promises';
import path from 'node:path';
import { distDir } from './env.mjs';

// Wraps Element.prototype.animate so the test sees each animation the page starts, with the
// animation object itself (Web Animations run on real time, not on the fake clock, so a short
// one may be over before the test looks at the document).
function installAnimationLog() {
  const started = [];
  const animate = Element.prototype.animate;
  Element.prototype.animate = function animateAndLog(keyframes, options) {
    const animation = animate.call(this, keyframes, options);
    started.push({ target: this, src: this.getAttribute('src'), animation });
    return animation;
  };
  Object.defineProperty(window, '__visualsProbe', { value: Object.freeze({ started }) });
}

export function recordAnimations(page) {
  return page.addInitScript(installAnimationLog);
}

export function animationsStarted(page) {
  return page.evaluate(() =>
    window.__visualsProbe.started.map(({ target, src, animation }) => {
      const { duration, easing, fill } = animation.effect.getTiming();
      return {
        target: target.id || target.tagName.toLowerCase(),
        src: src === null ? null : new URL(src, location.href).pathname,
        keyframes: animation.effect.getKeyframes().map(({ computedOffset, transform }) => ({ offset: computedOffset, transform })),
        timing: { duration, easing, fill },
      };
    }));
}

// The rift's bitmap, row by row. A row of the tear is one unbroken run of opaque cells (the
// inside, the violet cells and the rim) with at most a translucent halo cell on either side, so
// the longest opaque run of a row is its lens: centre x = (start + end) / 2, h = (end − start) / 2 − 1.
// Anything painted beyond the halo is a spark; `strays` holds the alpha of each such cell.
export function readRift(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('canvas.rift');
    const { width, height } = canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const rows = [];
    for (let y = 0; y < height; y += 1) {
      const alpha = (x) => pixels[(y * width + x) * 4 + 3];
      let start = -1;
      let end = -2;
      let runStart = -1;
      for (let x = 0; x <= width; x += 1) {
        if (x < width && alpha(x) === 255) {
          if (runStart < 0) runStart = x;
        } else if (runStart >= 0) {
          if (x - 1 - runStart > end - start) [start, end] = [runStart, x - 1];
          runStart = -1;
        }
      }
      const strays = [];
      for (let x = 0; x < width; x += 1) {
        if (alpha(x) > 0 && (x < start - 1 || x > end + 1)) strays.push(alpha(x));
      }
      rows.push({ start, end, strays });
    }
    const open = document.querySelector('main.stage').style.getPropertyValue('--open');
    return { width, height, open, rows };
  });
}

export const lensOf = ({ start, end }) => ({ x: (start + end) / 2, h: (end - start) / 2 - 1 });
export const sparksOf = (rift) => rift.rows.flatMap((row) => row.strays);
// Opaque cells of all lenses together: grows with the opening (2h + 3 per row).
export const lensCells = (rift) => rift.rows.reduce((sum, { start, end }) => sum + end - start + 1, 0);

export function readScenes(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#scenes > *')].map((el) => ({
      tag: el.tagName.toLowerCase(),
      src: el.getAttribute('src') === null ? null : new URL(el.getAttribute('src'), location.href).pathname,
      visible: el.classList.contains('is-visible'),
    })));
}

export const visibleSrc = (scenes) => scenes.filter((s) => s.visible).map((s) => s.src);

// Shadows the document's own visibility getters, as a minimised window would report them.
export function setDocumentHidden(page, hidden) {
  return page.evaluate((isHidden) => {
    if (isHidden) {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    } else {
      delete document.hidden;
      delete document.visibilityState;
    }
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Waits in real time for something the fake clock does not drive (an image decode, a resize).
export async function waitUntil(page, fn, arg, what) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export async function shotPaths() {
  const names = await fs.readdir(path.join(distDir, 'assets'));
  return names.filter((name) => name.endsWith('.webp')).map((name) => `/assets/${name}`).sort();
}
