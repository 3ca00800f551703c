// The page's controls, looked up once by id.
export function findElements(document) {
  const byId = (id) => document.getElementById(id);
  return {
    packMeta: byId('pack-meta'),
    server: byId('server'),
    serverText: byId('server-text'),
    update: byId('update'),
    updateVersion: byId('update-version'),
    updateButton: byId('update-btn'),
    drawer: byId('drawer'),
    drawerClose: byId('drawer-close'),
    ram: byId('ram'),
    ramOut: byId('ram-out'),
    options: byId('options'),
    optionsEmpty: byId('options-empty'),
    openDir: byId('open-dir'),
    version: byId('version'),
    play: byId('play'),
    playLabel: byId('play-label'),
    statusMain: byId('status-main'),
    statusDetail: byId('status-detail'),
    settings: byId('settings'),
  };
}
