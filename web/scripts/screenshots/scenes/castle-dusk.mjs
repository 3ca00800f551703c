import { applyLights, dim, haze, hex, withTone } from '../grid.mjs';
import { DUSK, clouds, sky, stars, sun } from '../sky.mjs';
import { mountains, ridge, water } from '../land.mjs';
import { castle, tree } from '../things.mjs';

export default function paint(g) {
  const shore = Math.round(g.rows * 0.7);
  sky(g, DUSK, shore);
  sun(g, g.columns * 0.72, shore - 6, 3.5, hex('#ffd98a'), hex('#ff9a5a'));
  clouds(g, 6, 4, Math.round(g.rows * 0.4), hex('#c8708a'));
  stars(g, Math.round(g.rows * 0.2), 0.01);
  withTone(g, haze(hex('#94456f'), 0.55), () => mountains(g, ridge(g, shore - 4, 14), { edge: hex('#4b2f6e'), lit: hex('#5a3a7a'), body: hex('#3d2a5c') }));
  const hill = ridge(g, shore, 6, 0.6);
  withTone(g, dim(0.55, hex('#3d2a5c')), () => {
    mountains(g, hill, { edge: hex('#4e8a3a'), lit: hex('#5f9e45'), body: hex('#3f6a34') });
    const cx = Math.round(g.columns * 0.38);
    castle(g, cx - 16, cx + 16, hill[cx] + 1, { lit: true });
    for (let x = 4; x < g.columns; x += 9 + Math.floor(g.random() * 8)) {
      if (Math.abs(x - cx) > 20) tree(g, x, hill[x] + 1, 'pine');
    }
  });
  applyLights(g);
  water(g, shore + 4);
}
