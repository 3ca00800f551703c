import { applyLights, dim, hex, withTone } from '../grid.mjs';
import { NIGHT, moon, sky, stars } from '../sky.mjs';
import { cobbles, mountains, ridge } from '../land.mjs';
import { crowd, houseRow, lampPost } from '../things.mjs';

export default function paint(g) {
  const base = Math.round(g.rows * 0.75);
  sky(g, NIGHT, base);
  stars(g, base - 8, 0.014);
  moon(g, g.columns * 0.2, g.rows * 0.15, 3);
  withTone(g, dim(0.3, hex('#151e48')), () => mountains(g, ridge(g, base - 10, 12), { edge: hex('#3f6a34'), lit: hex('#4e8a3a'), body: hex('#2f5a35') }));
  withTone(g, dim(0.45, hex('#151e48')), () => {
    houseRow(g, base, 0, g.columns, { lit: true });
    cobbles(g, 0, g.columns, base, g.rows);
    crowd(g, 0, g.columns, base + 3, 0.06);
  });
  for (let x = 5; x < g.columns; x += 16) lampPost(g, x, base + 2);
  applyLights(g);
}
