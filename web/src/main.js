// Entry of the launcher page: start the moving picture first, then wire the page to the native side.
import { startVisuals } from './visuals/index.js';
import { startLauncherPage } from './page/flow.js';

// Read once: a change of the system setting takes effect at the next load.
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)').matches;

const visuals = startVisuals(document, { reducedMotion });
startLauncherPage(document, window.ambrelBridge, visuals);
