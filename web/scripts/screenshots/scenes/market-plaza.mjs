import { applyLights, haze, hex, withTone } from '../grid.mjs';
import { DAY, clouds, sky, sun } from '../sky.mjs';
import { cobbles } from '../land.mjs';
import { crowd, houseRow, marketRow } from '../things.mjs';

export default function paint(g) {
  const base = Math.round(g.rows * 0.74);
  sky(g, DAY, base);
  sun(g, g.columns * 0.15, g.rows * 0.12, 2.5, hex('#fff6d0'), hex('#fff0b0'));
  clouds(g, 6, 2, Math.round(g.rows * 0.3), hex('#ffffff'));
  withTone(g, haze(hex('#cfe6f4'), 0.2), () => houseRow(g, base - 1, 0, g.columns, {}));
  cobbles(g, 0, g.columns, base - 1, g.rows);
  marketRow(g, base + 1, 2, g.columns, { cherries: false, lit: false });
  crowd(g, 0, g.columns, base + 4, 0.2);
  crowd(g, 0, g.columns, base + 8, 0.1);
  applyLights(g);
}
