import { applyLights, haze, hex, rect, withTone } from '../grid.mjs';
import { AFTERNOON, clouds, sky, sun } from '../sky.mjs';
import { cobbles } from '../land.mjs';
import { crowd, houseRow, lampPost, tree } from '../things.mjs';

export default function paint(g) {
  const base = Math.round(g.rows * 0.72);
  sky(g, AFTERNOON, base);
  sun(g, g.columns * 0.8, g.rows * 0.2, 3, hex('#fff2c4'), hex('#ffd49a'));
  clouds(g, 10, 2, Math.round(g.rows * 0.32), hex('#fdf3ee'));
  withTone(g, haze(hex('#e6d9d6'), 0.3), () => houseRow(g, base, 0, g.columns, {}));
  cobbles(g, 0, g.columns, base, g.rows);
  const cx = Math.round(g.columns / 2);
  rect(g, cx - 6, base + 1, 13, 2, hex('#b8b4bc'), 0.04);
  rect(g, cx - 5, base + 1, 11, 1, hex('#4f8fd0'), 0.08);
  rect(g, cx, base - 3, 1, 4, hex('#b8b4bc'), 0.04);
  rect(g, cx - 1, base - 4, 3, 1, hex('#7fb8e8'), 0.08);
  for (let x = 6; x < g.columns - 4; x += 10 + Math.floor(g.random() * 5)) {
    if (Math.abs(x - cx) > 9) tree(g, x, base + 2, 'cherry');
  }
  crowd(g, 0, g.columns, base + 5, 0.14);
  for (let x = 12; x < g.columns; x += 24) lampPost(g, x, base + 2);
  applyLights(g);
}
