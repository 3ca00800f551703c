import { applyLights, dim, hex, rect, withTone } from '../grid.mjs';
import { NIGHT, moon, sky, stars } from '../sky.mjs';
import { flat, ground, mountains, ridge } from '../land.mjs';
import { crowd, person, portal, torch, tree } from '../things.mjs';

export default function paint(g) {
  const base = Math.round(g.rows * 0.74);
  const cx = Math.round(g.columns * 0.5);
  sky(g, NIGHT, base);
  stars(g, base - 10, 0.012);
  moon(g, g.columns * 0.82, g.rows * 0.14, 2.5);
  withTone(g, dim(0.4, hex('#151e48')), () => mountains(g, ridge(g, base - 6, 10), { edge: hex('#4e8a3a'), lit: hex('#5f9e45'), body: hex('#3f6a34') }));
  const top = base - 3;
  withTone(g, dim(0.6, hex('#151e48')), () => {
    for (let x = 3; x < g.columns; x += 12 + Math.floor(g.random() * 6)) if (Math.abs(x - cx) > 18) tree(g, x, base, 'oak');
    ground(g, flat(g, base));
    // Three steps of stone up to the portal.
    for (let step = 0; step < 3; step += 1) rect(g, cx - 14 + step * 3, base - 1 - step, 29 - step * 6, 1, hex('#8a8790'), 0.05);
    portal(g, cx, top);
    crowd(g, cx - 24, cx - 12, base, 0.6);
    crowd(g, cx + 13, cx + 25, base, 0.6);
    for (const dx of [-9, -7, 7, 9]) person(g, cx + dx, top);
    crowd(g, 0, g.columns, base + 4, 0.08);
  });
  for (const dx of [-11, -5, 5, 11]) torch(g, cx + dx, dx * dx > 50 ? base - 1 : top);
  applyLights(g);
}
