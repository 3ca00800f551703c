// Pictures of the page in its main states, kept for a person to look at (never compared).
import { after, before, test } from 'node:test';
import { packMeta, startSuite } from '../support/page.mjs';
import { saveArtifact, settle } from '../support/page-state.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite?.stop());

const options = [
  { id: 'shaders', name: 'Shader', description: 'Schönere Beleuchtung, braucht eine kräftige Grafikkarte.', enabled: false },
  { id: 'minimap', name: 'Karte', description: 'Zeigt die Umgebung am Bildschirmrand.', enabled: true },
  { id: 'voice', name: 'Sprachchat', description: '', enabled: false },
];
const prepared = (offline = false) => ({ value: { pack: packMeta, options: offline ? [] : options, offline } });

const shoot = async (page, name) => {
  await settle(page);
  await saveArtifact(page, name);
};

test('the way from connecting to the opened launcher', async (t) => {
  const { page, bridge } = await suite.openPage({ t, answers: { prepare: { hold: true } } });
  await shoot(page, 'connecting');
  await bridge.emit('progress', { done: 2, total: 5, current: 'mods/create-1.21.1-6.0.4.jar' });
  await shoot(page, 'downloading');
  await bridge.emit('progress', { done: 5, total: 5, current: 'config/sodium-options.json' });
  await bridge.emit('status', 'Installiere NeoForge');
  await shoot(page, 'neoforge-step');
  await bridge.resolve('prepare', prepared().value);
  await shoot(page, 'ready');
  await page.click('#settings');
  await shoot(page, 'drawer-with-options');
  await page.click('#drawer-close');
  await page.click('#play');
  await page.clock.runFor(2000);
  await shoot(page, 'launcher-opened');
});

const single = [
  { name: 'offline', answers: { prepare: prepared(true), server_status: { value: { online: false, players: 0, max: 0 } } } },
  { name: 'failed', answers: { prepare: { error: 'Keine Verbindung zu pack.ambrel.example: Zeitüberschreitung nach 30 Sekunden' } } },
  { name: 'update-notice', answers: { prepare: prepared(), check_update: { value: '0.2.0' } } },
  { name: 'window-860x600', answers: { prepare: prepared(), check_update: { value: '0.2.0' } }, viewport: { width: 860, height: 600 } },
  { name: 'reduced-motion', answers: { prepare: prepared() }, reducedMotion: true },
];

test('single states', async (t) => {
  const { load } = await suite.openPage({ t, navigate: false });
  for (const { name, ...options } of single) {
    await t.test(name, async (t) => {
      const { page } = await load({ t, viewport: { width: 980, height: 640 }, reducedMotion: false, ...options });
      await shoot(page, name);
    });
  }
});
