import { applyLights, dim, haze, hex, withTone } from '../grid.mjs';
import { EVENING, clouds, sky, stars, sun } from '../sky.mjs';
import { cobbles, flat, ground, mountains, ridge } from '../land.mjs';
import { house, person, stringLights, table, tree } from '../things.mjs';

export default function paint(g) {
  const base = Math.round(g.rows * 0.78);
  sky(g, EVENING, base);
  sun(g, g.columns * 0.25, base - 10, 3, hex('#ffcf8a'), hex('#ff8a5a'));
  clouds(g, 5, 3, Math.round(g.rows * 0.35), hex('#b8607a'));
  stars(g, Math.round(g.rows * 0.18), 0.012);
  withTone(g, haze(hex('#7a3f74'), 0.6), () => mountains(g, ridge(g, base - 7, 8), { edge: hex('#4e8a3a'), lit: hex('#5f9e45'), body: hex('#3f6a34') }));
  withTone(g, dim(0.6, hex('#3d2a63')), () => {
    house(g, g.columns - 22, base, 12, 3, { lit: true });
    tree(g, 8, base, 'oak');
    tree(g, g.columns - 30, base, 'oak');
    ground(g, flat(g, base));
    cobbles(g, 0, g.columns, base + 1, g.rows);
    const x0 = Math.round(g.columns * 0.22);
    const x1 = Math.round(g.columns * 0.72);
    for (let x = x0 + 1; x < x1 - 1; x += 2) person(g, x, base - 1);
    table(g, x0, x1, base);
    person(g, x0 - 2, base);
    person(g, x1 + 1, base);
    stringLights(g, x0 - 4, x1 + 3, base - 14, base, 4);
  });
  applyLights(g);
}
