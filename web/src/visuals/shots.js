// The eight screenshots of the backdrop. Vite resolves each import to its hashed
// "/assets/" path; these files are drawn before the build by scripts/screenshots.mjs.
import blossomMarket from '@shots/blossom-market.webp';
import castleDusk from '@shots/castle-dusk.webp';
import castleMountain from '@shots/castle-mountain.webp';
import cherryPlaza from '@shots/cherry-plaza.webp';
import marketPlaza from '@shots/market-plaza.webp';
import portalGathering from '@shots/portal-gathering.webp';
import tableGathering from '@shots/table-gathering.webp';
import townNight from '@shots/town-night.webp';

export const shotPaths = [
  blossomMarket,
  castleDusk,
  castleMountain,
  cherryPlaza,
  marketPlaza,
  portalGathering,
  tableGathering,
  townNight,
];
