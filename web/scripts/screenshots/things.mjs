// What stands in the world: trees, houses, people, stalls, castles, a portal, lights, and the
// rows of houses and stalls that several scenes line up.

import { block, hex, pick, put, ramp, rect, scale } from './grid.mjs';

const WOOD = hex('#6b4a2a');
const DARK_WOOD = hex('#4a321d');
const PLANKS = hex('#a7824f');
const PLASTER = hex('#e4dccb');
export const STONE = hex('#8d8a90');
const LIT = hex('#ffd27a');
const GLOW = hex('#ff9a3c');

export function tree(g, x, base, kind) {
  const { random } = g;
  const trunk = 3 + Math.floor(random() * 3);
  rect(g, x, base - trunk, 1, trunk, WOOD);
  const r = kind === 'pine' ? 0 : 2.6 + random() * 1.8;
  if (kind === 'pine') {
    const height = 7 + Math.floor(random() * 4);
    for (let i = 0; i < height; i += 1) {
      const half = Math.floor((i + 2) / 2.2);
      for (let dx = -half; dx <= half; dx += 1) {
        block(g, x + dx, base - trunk - height + i + 2, pick(random, [hex('#2f5a35'), hex('#27502e'), hex('#36683c')]), 0.05);
      }
    }
    return;
  }
  const leaves =
    kind === 'cherry'
      ? [hex('#f4b6c8'), hex('#e88aa8'), hex('#f9d3de'), hex('#d9708f')]
      : [hex('#3f7a34'), hex('#4e8a3a'), hex('#5f9e45'), hex('#356b2c')];
  const cy = base - trunk - r + 1;
  for (let y = Math.floor(cy - r); y <= cy + r; y += 1) {
    for (let dx = -Math.ceil(r * 1.3); dx <= Math.ceil(r * 1.3); dx += 1) {
      const d = Math.hypot(dx / 1.3, y - cy) / r;
      if (d < 0.8 || (d < 1.05 && random() < 0.6)) {
        const shadow = y > cy + r * 0.4 ? 0.82 : 1;
        block(g, x + dx, y, scale(pick(random, leaves), shadow), 0.05);
      }
    }
  }
  if (kind === 'cherry') {
    for (let i = 0; i < 10; i += 1) {
      const px = x + Math.round((random() - 0.5) * r * 5);
      const py = Math.round(cy + r + random() * (base - cy - r + 1));
      block(g, px, py, pick(random, leaves), 0.05);
    }
  }
}

// A stepped roof over [x0, x1), one row narrower per step, with a darker edge step.
function roof(g, x0, x1, top, c) {
  let left = x0 - 1;
  let right = x1;
  for (let y = top; left <= right; y -= 1) {
    for (let x = left; x <= right; x += 1) {
      block(g, x, y, x === left || x === right ? scale(c, 0.75) : c);
    }
    left += 1;
    right -= 1;
  }
}

export function house(g, x, base, width, floors, { wall = PLASTER, roofColour = hex('#8a3b2a'), lit = false, timber = true }) {
  const { random } = g;
  const height = floors * 4;
  const top = base - height;
  rect(g, x, top, width, height, wall, 0.04);
  if (timber) {
    rect(g, x, top, 1, height, DARK_WOOD);
    rect(g, x + width - 1, top, 1, height, DARK_WOOD);
    for (let f = 0; f < floors; f += 1) rect(g, x, top + f * 4, width, 1, DARK_WOOD);
  }
  for (let f = 0; f < floors; f += 1) {
    for (let wx = x + 2; wx < x + width - 2; wx += 3) {
      const wy = top + f * 4 + 2;
      if (f === floors - 1 && Math.abs(wx - (x + Math.floor(width / 2))) < 2) continue;
      const on = lit && random() < 0.75;
      if (on) {
        put(g, wx, wy, LIT);
        put(g, wx, wy - 1, scale(LIT, 0.85));
        g.lights.push([wx, wy - 0.5, 3.5, GLOW, 0.22]);
      } else {
        block(g, wx, wy, hex('#3b4a5c'));
        block(g, wx, wy - 1, hex('#7fa6bf'));
      }
    }
  }
  const door = x + Math.floor(width / 2);
  rect(g, door, base - 3, 1, 3, DARK_WOOD);
  roof(g, x, x + width - 1, top - 1, roofColour);
  if (width > 6 && random() < 0.6) rect(g, x + width - 3, top - Math.floor(width / 2) - 1, 1, 3, hex('#6f6a70'));
}

export function person(g, x, base) {
  const { random } = g;
  const shirt = pick(random, [hex('#3a6ea5'), hex('#b0402a'), hex('#4e8a3a'), hex('#c08a2a'), hex('#7a4fa8'), hex('#2f8f8a'), hex('#d9d2c0')]);
  const legs = pick(random, [hex('#2e3a6b'), hex('#4a321d'), hex('#2b2830')]);
  const skin = pick(random, [hex('#c69c6d'), hex('#e0b48a'), hex('#8d5a3b'), hex('#f0c8a0')]);
  block(g, x, base - 1, legs, 0.04);
  block(g, x, base - 2, shirt, 0.04);
  block(g, x, base - 3, skin, 0.03);
  if (random() < 0.5) block(g, x, base - 4, pick(random, [hex('#3b2616'), hex('#1a1420'), hex('#c9a05a')]), 0.03);
}

export function crowd(g, x0, x1, base, density) {
  for (let x = x0; x < x1; x += 1) if (g.random() < density) person(g, x, base);
}

function lantern(g, x, y, strength = 0.5) {
  put(g, x, y, LIT);
  g.lights.push([x, y, 5, GLOW, strength]);
}

export function lampPost(g, x, base) {
  rect(g, x, base - 5, 1, 5, hex('#2b2830'));
  lantern(g, x, base - 6, 0.55);
}

export function torch(g, x, base) {
  rect(g, x, base - 2, 1, 2, WOOD);
  put(g, x, base - 3, hex('#ffb347'));
  g.lights.push([x, base - 3, 6, GLOW, 0.45]);
}

// A market stall: two posts, a striped awning with a scalloped edge, goods on the counter.
function stall(g, x, base, width, stripe) {
  const { random } = g;
  rect(g, x, base - 5, 1, 5, WOOD);
  rect(g, x + width - 1, base - 5, 1, 5, WOOD);
  for (let dx = -1; dx <= width; dx += 1) {
    const c = (dx + 1) % 2 === 0 ? stripe : hex('#efe6d2');
    block(g, x + dx, base - 6, c, 0.03);
    block(g, x + dx, base - 7, scale(c, 0.92), 0.03);
    if ((dx + 1) % 2 === 0) block(g, x + dx, base - 5, c, 0.03);
  }
  rect(g, x, base - 2, width, 1, PLANKS);
  rect(g, x + 1, base - 1, width - 2, 1, DARK_WOOD);
  const goods = [hex('#c8352a'), hex('#e08a2a'), hex('#6aa84f'), hex('#d9b26a'), hex('#8a5ab0')];
  for (let dx = 1; dx < width - 1; dx += 1) if (random() < 0.8) block(g, x + dx, base - 3, pick(random, goods), 0.05);
}

export function castle(g, x0, x1, base, { wallHeight = 9, towerHeight = 16, lit = false, banner = hex('#7a2e8a') }) {
  const { random } = g;
  const brick = (x, y) => ((x + (y % 2) * 2) % 4 === 0 ? scale(STONE, 0.86) : STONE);
  for (let y = base - wallHeight; y < base; y += 1) {
    for (let x = x0; x < x1; x += 1) block(g, x, y, brick(x, y), 0.05);
  }
  for (let x = x0; x < x1; x += 2) block(g, x, base - wallHeight - 1, STONE, 0.05);
  const gate = Math.floor((x0 + x1) / 2);
  rect(g, gate - 1, base - 4, 3, 4, hex('#231d24'));
  block(g, gate, base - 5, hex('#231d24'));
  const towers = [x0 - 2, gate - 3, x1 - 4];
  towers.forEach((tx, i) => {
    const h = i === 1 ? towerHeight + 5 : towerHeight;
    for (let y = base - h; y < base; y += 1) for (let x = tx; x < tx + 6; x += 1) block(g, x, y, brick(x, y), 0.05);
    roof(g, tx, tx + 5, base - h - 1, hex('#3f4a78'));
    for (let y = base - h + 3; y < base - 6; y += 4) {
      if (lit && random() < 0.8) {
        put(g, tx + 2, y, LIT);
        put(g, tx + 3, y, LIT);
        g.lights.push([tx + 2.5, y, 4, GLOW, 0.25]);
      } else {
        block(g, tx + 2, y, hex('#2a2530'));
        block(g, tx + 3, y, hex('#2a2530'));
      }
    }
    rect(g, tx + 2, base - h + 1, 1, 3, banner);
  });
  const flagTop = base - towerHeight - 5 - 8;
  rect(g, gate, flagTop, 1, 5, DARK_WOOD);
  rect(g, gate + 1, flagTop, 2, 2, banner);
  if (lit) for (let x = x0 + 3; x < x1 - 3; x += 7) lantern(g, x, base - wallHeight + 3, 0.3);
}

// Obsidian frame around a swirling violet sheet, glowing into the dark.
export function portal(g, cx, base) {
  const x0 = cx - 3;
  const top = base - 9;
  const obsidian = [hex('#14101c'), hex('#1f1630'), hex('#2a1d40')];
  for (let y = top; y < base; y += 1) {
    for (let x = x0; x < x0 + 7; x += 1) {
      const frame = y === top || y === base - 1 || x === x0 || x === x0 + 6;
      if (frame) {
        block(g, x, y, pick(g.random, obsidian), 0.05);
      } else {
        const swirl = Math.sin((x - cx) * 1.3 + (y - top) * 0.9) + Math.sin((y - top) * 1.7 - (x - cx) * 0.6);
        put(g, x, y, ramp([hex('#4a1580'), hex('#7b2fbe'), hex('#a35cff'), hex('#d7b8ff')], 0.5 + swirl / 4));
      }
    }
  }
  g.lights.push([cx, top + 4.5, 16, hex('#8d3ee0'), 0.55]);
}

export function table(g, x0, x1, base) {
  rect(g, x0, base - 2, x1 - x0, 1, PLANKS);
  rect(g, x0 + 1, base - 1, 1, 1, DARK_WOOD);
  rect(g, x1 - 2, base - 1, 1, 1, DARK_WOOD);
  const dishes = [hex('#f2efe6'), hex('#e9a6b8'), hex('#c8352a'), hex('#d9b26a'), hex('#6aa84f')];
  for (let x = x0 + 1; x < x1 - 1; x += 1) {
    if (x % 6 === 0) {
      put(g, x, base - 3, hex('#f7e7b0'));
      g.lights.push([x, base - 3, 3, GLOW, 0.15]);
    } else if (g.random() < 0.5) {
      block(g, x, base - 3, pick(g.random, dishes), 0.04);
    }
  }
}

// Lanterns hung on a sagging string between two poles.
export function stringLights(g, x0, x1, top, base, sag) {
  rect(g, x0, top, 1, base - top, DARK_WOOD);
  rect(g, x1, top, 1, base - top, DARK_WOOD);
  for (let x = x0 + 1; x < x1; x += 1) {
    const t = (x - x0) / (x1 - x0);
    const y = Math.round(top + 4 * sag * t * (1 - t));
    block(g, x, y, hex('#3b2f2a'), 0.03);
    if ((x - x0) % 5 === 2) lantern(g, x, y + 1, 0.18);
  }
}

export function marketRow(g, base, from, to, { cherries, lit }) {
  const { random } = g;
  let x = from;
  while (x < to - 8) {
    const roll = random();
    if (cherries && roll < 0.3) {
      tree(g, x + 3, base, 'cherry');
      x += 7;
    } else if (roll < 0.75) {
      const width = 5 + Math.floor(random() * 3);
      stall(g, x, base, width, pick(random, [hex('#b0402a'), hex('#3a6ea5'), hex('#c08a2a'), hex('#4e8a3a'), hex('#7a4fa8')]));
      x += width + 2;
    } else {
      if (lit) lampPost(g, x + 1, base);
      else tree(g, x + 2, base, cherries ? 'cherry' : 'oak');
      x += 5;
    }
  }
}

export function houseRow(g, base, from, to, options) {
  const { random } = g;
  let x = from;
  while (x < to) {
    const width = 7 + Math.floor(random() * 5);
    const floors = 2 + Math.floor(random() * 2);
    house(g, x, base, width, floors, {
      wall: pick(random, [PLASTER, PLANKS, hex('#cdbfa6'), STONE]),
      roofColour: pick(random, [hex('#8a3b2a'), hex('#5a4a7a'), hex('#4a5a3a'), hex('#6b3a2a')]),
      ...options,
    });
    x += width + 1 + Math.floor(random() * 3);
  }
}
