// The launcher's flow on the page: start-up, preparation runs, play, settings and the update.
// The page holds no launcher logic; it calls the native commands and shows what they answer.
import { setupDrawer } from './drawer.js';
import { findElements } from './elements.js';
import { renderOptions, setOptionSwitchesDisabled, switchButton } from './options.js';
import { SERVER_POLL_MS, showServerStatus } from './server.js';
import { showError, showPlay, showStatus } from './status.js';

const OPENNESS = { connecting: 0.06, ready: 1, failed: 0.03, heavyStep: 0.95 };

const ignore = () => {};

function packLine({ version, neoforge, minecraft }) {
  return `Modpack ${version} · NeoForge ${neoforge} · Minecraft ${minecraft}`;
}

function downloadFraction(done, total) {
  return total > 0 ? done / total : 0;
}

// Steps that install Java or NeoForge take long: the rift stands almost open meanwhile.
function isHeavyStep(step) {
  return step.includes('NeoForge') || step.includes('Java');
}

// A control pressed from the keyboard loses the focus while it is locked (WebKit moves it off a
// disabled button to the document) or when a successful run replaces its option row. Once the
// switches unlock, the focus goes back to what the player pressed, unless the player has put it
// somewhere else meanwhile.
function returnFocus(page) {
  const { ui, state } = page;
  const pressed = state.focusReturn;
  state.focusReturn = null;
  const document = ui.play.ownerDocument;
  if (pressed === null || (document.activeElement && document.activeElement !== document.body)) return;
  pressed()?.focus({ preventScroll: true });
}

// Option switches lock while a run is in progress or an option is being saved;
// the update button while a run is in progress or the update is being installed.
function refreshLocks(page) {
  const { ui, state } = page;
  const switchesLocked = state.busy || state.savingOption;
  setOptionSwitchesDisabled(ui, switchesLocked);
  ui.updateButton.disabled = state.busy || state.installingUpdate;
  if (!switchesLocked) returnFocus(page);
}

function saveSettings(page) {
  return page.bridge.invoke('save_settings', { settings: structuredClone(page.state.settings) });
}

function applySettings(page, settings) {
  const { ui } = page;
  page.state.settings = settings;
  // The slider clamps a stored value outside its range itself; the readout keeps the stored number.
  ui.ram.value = String(settings.ram_gb);
  ui.ramOut.textContent = `${settings.ram_gb} GB`;
}

function showPrepared(page, prepared) {
  const { ui, state, visuals } = page;
  ui.packMeta.textContent = packLine(prepared.pack);
  renderOptions(ui, prepared.options, (id, enabled) => chooseOption(page, id, enabled));
  state.ready = true;
  showPlay(ui, { label: 'Spielen', fill: 1, enabled: true });
  visuals.setOpenness(OPENNESS.ready);
  if (prepared.offline) showStatus(ui, 'Server nicht erreichbar', 'Letzter Stand wird gestartet.');
  else showStatus(ui, 'Alles bereit', 'Startet über den Minecraft Launcher.');
}

function showPreparationFailed(page, error) {
  const { ui, state, visuals } = page;
  state.failed = true;
  ui.packMeta.textContent = 'Modpack nicht bereit';
  showPlay(ui, { label: 'Erneut versuchen', fill: 1, enabled: true, mode: 'retry' });
  visuals.setOpenness(OPENNESS.failed);
  showError(ui, 'Vorbereitung unterbrochen', error);
}

// One run from its start to its result; `busy` stays set for whatever follows.
async function prepareOnce(page) {
  const { ui, state, visuals, bridge } = page;
  state.busy = true;
  state.ready = false;
  state.failed = false;
  refreshLocks(page);
  showPlay(ui, { label: 'Prüfe Modpack', fill: 0, enabled: false });
  showStatus(ui, 'Verbinde mit Ambrel');
  visuals.setOpenness(OPENNESS.connecting);

  let prepared;
  let succeeded = false;
  try {
    prepared = await bridge.invoke('prepare');
    succeeded = true;
  } catch (error) {
    showPreparationFailed(page, error);
  }
  if (succeeded) showPrepared(page, prepared);
}

// Two runs at once would sync into the same game folder. A run asked for while one is in
// progress (an option saved during a retry) starts right after it, before anything unlocks.
async function runPreparation(page) {
  const { state } = page;
  if (state.busy) {
    state.preparationQueued = true;
    return;
  }
  do {
    state.preparationQueued = false;
    await prepareOnce(page);
  } while (state.preparationQueued);
  state.busy = false;
  refreshLocks(page);
}

function onProgress(page, { done, total, current }) {
  const { ui, visuals } = page;
  const fraction = downloadFraction(done, total);
  showPlay(ui, { label: `Lade Mods ${done} / ${total}`, fill: fraction, enabled: false });
  showStatus(ui, 'Mods werden geladen', current);
  visuals.setOpenness(0.1 + 0.8 * fraction);
}

// A step text changes only the label: fill, enabled state and mode stay as they were.
function onStatusStep(page, payload) {
  const { ui, visuals } = page;
  const step = String(payload);
  ui.playLabel.textContent = step;
  showStatus(ui, 'Wird vorbereitet', step);
  if (isHeavyStep(step)) visuals.setOpenness(OPENNESS.heavyStep);
}

async function play(page) {
  const { ui, visuals, bridge } = page;
  try {
    await bridge.invoke('play');
  } catch (error) {
    showError(ui, 'Start nicht möglich', error);
    return;
  }
  visuals.surge();
  showStatus(
    ui,
    'Minecraft Launcher geöffnet',
    'Wähle Ambrel III und klicke dort auf Spielen. War der Launcher schon offen, starte ihn neu.',
  );
}

function onPlayClick(page) {
  const { state, ui } = page;
  if (state.failed) {
    state.focusReturn = ui.play.ownerDocument.activeElement === ui.play ? () => ui.play : null;
    runPreparation(page);
  } else if (state.ready) {
    play(page);
  }
}

async function chooseOption(page, id, enabled) {
  const { state, ui } = page;
  if (state.busy || state.savingOption) return;
  state.settings.optional = { ...state.settings.optional, [id]: enabled };
  state.focusReturn = ui.options.contains(ui.options.ownerDocument.activeElement)
    ? () => switchButton(ui, id, enabled)
    : null;
  state.savingOption = true;
  refreshLocks(page);
  try {
    await saveSettings(page);
  } catch (error) {
    state.savingOption = false;
    refreshLocks(page);
    showError(ui, 'Einstellungen nicht gespeichert', error);
    return;
  }
  state.savingOption = false;
  await runPreparation(page);
}

// The memory only matters at the next play, so no preparation run follows a save.
function onMemoryCommitted(page) {
  const { state, ui } = page;
  state.settings.ram_gb = ui.ram.valueAsNumber;
  saveSettings(page).catch((error) => showError(ui, 'Einstellungen nicht gespeichert', error));
}

function openGameDir(page) {
  page.bridge.invoke('open_game_dir').catch((error) => showError(page.ui, 'Ordner nicht geöffnet', error));
}

async function installUpdate(page) {
  const { state, ui } = page;
  if (state.busy || state.installingUpdate) return;
  state.installingUpdate = true;
  refreshLocks(page);
  try {
    // On success the application restarts and this page ends.
    await page.bridge.invoke('install_update');
  } catch (error) {
    showError(ui, 'Update fehlgeschlagen', error);
  }
  state.installingUpdate = false;
  refreshLocks(page);
}

// Subscribing is not awaited: a failed subscription only means that event is not shown.
function listenQuietly(bridge, event, handler) {
  Promise.resolve(bridge.listen(event, handler)).catch(ignore);
}

function pollServer(page) {
  page.bridge
    .invoke('server_status')
    .then((status) => showServerStatus(page.ui, status))
    .catch(ignore);
}

function checkUpdate(page) {
  const { ui } = page;
  page.bridge
    .invoke('check_update')
    .then((version) => {
      if (typeof version !== 'string' || version === '') return;
      ui.updateVersion.textContent = version;
      ui.update.hidden = false;
    })
    .catch(ignore);
}

function setupControls(page, document) {
  const { ui } = page;
  ui.play.addEventListener('click', () => onPlayClick(page));
  setupDrawer(ui, document);
  ui.ram.addEventListener('input', () => {
    ui.ramOut.textContent = `${ui.ram.value} GB`;
  });
  ui.ram.addEventListener('change', () => onMemoryCommitted(page));
  ui.openDir.addEventListener('click', () => openGameDir(page));
  ui.updateButton.addEventListener('click', () => installUpdate(page));
}

async function startUp(page) {
  const { ui, bridge } = page;
  try {
    applySettings(page, await bridge.invoke('get_settings'));
    const version = await bridge.invoke('plugin:app|version');
    ui.version.textContent = `Launcher ${version}`;
  } catch (error) {
    // Without settings or version nothing else may start: no poll, no update check, no run.
    showError(ui, 'Start fehlgeschlagen', error);
    return;
  }
  pollServer(page);
  setInterval(() => pollServer(page), SERVER_POLL_MS);
  checkUpdate(page);
  await runPreparation(page);
}

export function startLauncherPage(document, bridge, visuals) {
  const page = {
    ui: findElements(document),
    bridge,
    visuals,
    state: {
      settings: { ram_gb: 4, optional: {} },
      busy: false,
      ready: false,
      failed: false,
      savingOption: false,
      installingUpdate: false,
      preparationQueued: false,
      // finds the control that held the focus when it was pressed, until the switches unlock
      focusReturn: null,
    },
  };
  // Events apply whenever they arrive, whatever the flags say; the page never stops listening.
  listenQuietly(bridge, 'progress', (payload) => onProgress(page, payload));
  listenQuietly(bridge, 'status', (payload) => onStatusStep(page, payload));
  setupControls(page, document);
  startUp(page);
}
