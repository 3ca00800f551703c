import { applyLights, haze, hex, withTone } from '../grid.mjs';
import { AFTERNOON, clouds, sky, sun } from '../sky.mjs';
import { cobbles, flat, ground, mountains, ridge } from '../land.mjs';
import { crowd, houseRow, marketRow } from '../things.mjs';

export default function paint(g) {
  const base = Math.round(g.rows * 0.74);
  sky(g, AFTERNOON, base);
  sun(g, g.columns * 0.2, g.rows * 0.16, 2.5, hex('#fff2c4'), hex('#ffe0a0'));
  clouds(g, 9, 3, Math.round(g.rows * 0.35), hex('#fbf6f0'));
  withTone(g, haze(hex('#c7d9e8'), 0.55), () => mountains(g, ridge(g, base - 8, 12), { edge: hex('#7d9a74'), lit: hex('#8fb083'), body: hex('#6f8a6a') }));
  withTone(g, haze(hex('#d8e2e6'), 0.25), () => houseRow(g, base - 2, 2, g.columns, {}));
  ground(g, flat(g, base - 2), hex('#6aa84f'));
  cobbles(g, 0, g.columns, base, g.rows);
  marketRow(g, base, 3, g.columns, { cherries: true, lit: false });
  crowd(g, 0, g.columns, base + 3, 0.18);
  crowd(g, 0, g.columns, base + 6, 0.08);
  applyLights(g);
}
