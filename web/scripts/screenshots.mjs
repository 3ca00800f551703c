#!/usr/bin/env node
// Draws the backdrop's eight screenshots as blocky scenes of the community's world and
// encodes them as lossy WebP: node scripts/screenshots.mjs <outdir>
//
// Every scene is painted on a coarse grid of cells from a fixed seed, scaled up without
// smoothing to its exact pixel size, written as a binary PPM and handed to cwebp. cwebp
// runs single-threaded with fixed flags, so the same run gives the same bytes.
//
// The painters every scene shares live in screenshots/, each scene in screenshots/scenes/.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile, mkdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { parkMiller } from '../src/visuals/random.js';
import { makeGrid } from './screenshots/grid.mjs';
import blossomMarket from './screenshots/scenes/blossom-market.mjs';
import castleDusk from './screenshots/scenes/castle-dusk.mjs';
import castleMountain from './screenshots/scenes/castle-mountain.mjs';
import cherryPlaza from './screenshots/scenes/cherry-plaza.mjs';
import marketPlaza from './screenshots/scenes/market-plaza.mjs';
import portalGathering from './screenshots/scenes/portal-gathering.mjs';
import tableGathering from './screenshots/scenes/table-gathering.mjs';
import townNight from './screenshots/scenes/town-night.mjs';

// No loop filter and no spatial noise shaping: both soften the hard cell edges.
const CWEBP_FLAGS = ['-q', '80', '-m', '6', '-sharp_yuv', '-f', '0', '-sns', '0', '-quiet'];

// Cell sizes are even, so the encoder's half-resolution colour never straddles two cells;
// the gatherings use larger cells, which brings the people closer.
const SHOTS = [
  { stem: 'blossom-market', width: 3108, height: 1280, cell: 20, seed: 3101, paint: blossomMarket },
  { stem: 'castle-dusk', width: 1920, height: 1009, cell: 16, seed: 3102, paint: castleDusk },
  { stem: 'castle-mountain', width: 1920, height: 1009, cell: 16, seed: 3103, paint: castleMountain },
  { stem: 'cherry-plaza', width: 3108, height: 1280, cell: 20, seed: 3104, paint: cherryPlaza },
  { stem: 'market-plaza', width: 1920, height: 1080, cell: 20, seed: 3105, paint: marketPlaza },
  { stem: 'portal-gathering', width: 1920, height: 1080, cell: 24, seed: 3106, paint: portalGathering },
  { stem: 'table-gathering', width: 2313, height: 1280, cell: 28, seed: 3107, paint: tableGathering },
  { stem: 'town-night', width: 1920, height: 1057, cell: 20, seed: 3108, paint: townNight },
];

function paintScene({ width, height, cell, seed, paint }) {
  const g = makeGrid(Math.ceil(width / cell), Math.ceil(height / cell), parkMiller(seed));
  paint(g);
  return { g, cell };
}

// Binary PPM at full size, each cell a cell × cell square, no smoothing.
function toPpm({ g, cell }, width, height) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`, 'ascii');
  const body = Buffer.alloc(width * height * 3);
  const line = Buffer.alloc(width * 3);
  for (let y = 0; y < height; y += 1) {
    if (y % cell === 0) {
      const row = y / cell;
      for (let x = 0; x < width; x += 1) {
        const i = (row * g.columns + Math.floor(x / cell)) * 3;
        line[x * 3] = Math.max(0, Math.min(255, Math.round(g.cells[i])));
        line[x * 3 + 1] = Math.max(0, Math.min(255, Math.round(g.cells[i + 1])));
        line[x * 3 + 2] = Math.max(0, Math.min(255, Math.round(g.cells[i + 2])));
      }
    }
    line.copy(body, y * width * 3);
  }
  return Buffer.concat([header, body]);
}

function encode(input, output) {
  return new Promise((resolve, reject) => {
    const child = spawn('cwebp', [...CWEBP_FLAGS, input, '-o', output], { stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (chunk) => {
      errors += chunk;
    });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`cwebp ${output}: ${errors.trim() || code}`))));
  });
}

async function main(outdir) {
  if (!outdir) {
    console.error('usage: screenshots.mjs <outdir>');
    process.exit(2);
  }
  await mkdir(outdir, { recursive: true });
  const temp = await mkdtemp(path.join(os.tmpdir(), 'ambrel-shots-'));
  try {
    await Promise.all(
      SHOTS.map(async (shot) => {
        const ppm = path.join(temp, `${shot.stem}.ppm`);
        await writeFile(ppm, toPpm(paintScene(shot), shot.width, shot.height));
        await encode(ppm, path.join(outdir, `${shot.stem}.webp`));
      }),
    );
  } finally {
    await rm(temp, { recursive: true, force: true });
  }
}

await main(process.argv[2]);