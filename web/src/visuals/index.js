// The page's moving picture: textures, screenshot backdrop, rift, sprites and the play surge.
import { startBackdrop, shuffled } from './backdrop.js';
import { createOpennessSource } from './rift.js';
import { startRift } from './rift-view.js';
import { shotPaths } from './shots.js';
import { SPRITES, spriteRects } from './sprites.js';
import { runSurge } from './surge.js';
import { makeTextures } from './textures.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

function spriteElement(document, rows) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'sprite');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('shape-rendering', 'crispEdges');
  for (const { x, y, fill } of spriteRects(rows)) {
    const rect = document.createElementNS(SVG_NS, 'rect');
    rect.setAttribute('x', String(x));
    rect.setAttribute('y', String(y));
    rect.setAttribute('width', '1');
    rect.setAttribute('height', '1');
    rect.setAttribute('fill', fill);
    svg.append(rect);
  }
  return svg;
}

function replaceSpritePlaceholders(document) {
  for (const placeholder of document.querySelectorAll('[data-sprite]')) {
    const name = placeholder.getAttribute('data-sprite');
    if (Object.hasOwn(SPRITES, name)) placeholder.replaceWith(spriteElement(document, SPRITES[name]));
  }
}

export function startVisuals(document, { reducedMotion }) {
  const root = document.documentElement;
  const stage = document.querySelector('main.stage');
  const scenes = document.getElementById('scenes');

  const textures = makeTextures();
  root.style.setProperty('--tex-slate', textures.slate);
  root.style.setProperty('--tex-stone', textures.stone);

  const order = shuffled(shotPaths);
  const firstScene = scenes.querySelector('img.scene.is-visible');
  firstScene.src = order[0];
  if (!reducedMotion) startBackdrop(firstScene, order);

  const source = createOpennessSource((open) => stage.style.setProperty('--open', open));
  startRift(document.querySelector('canvas.rift'), source, { reducedMotion });

  replaceSpritePlaceholders(document);

  // The surge only gives back the openness it took: once a run or a failure has set its own
  // target, or a new surge has begun, the old surge's return to full openness is off.
  let cancelSurgeReturn = () => {};
  return {
    setOpenness(target) {
      cancelSurgeReturn();
      source.setTarget(target);
    },
    surge() {
      if (reducedMotion) return;
      cancelSurgeReturn();
      cancelSurgeReturn = runSurge(scenes, source);
    },
  };
}
