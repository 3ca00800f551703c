// The settings drawer: opened and closed only by its two buttons and the Escape key.

function isDrawerOpen(ui) {
  return ui.drawer.hasAttribute('data-open');
}

function openDrawer(ui) {
  ui.drawer.setAttribute('data-open', '');
  ui.drawer.inert = false;
  ui.settings.setAttribute('aria-expanded', 'true');
  ui.ram.focus({ preventScroll: true });
}

function closeDrawer(ui) {
  ui.drawer.removeAttribute('data-open');
  ui.drawer.inert = true;
  ui.settings.setAttribute('aria-expanded', 'false');
  ui.settings.focus({ preventScroll: true });
}

export function setupDrawer(ui, document) {
  ui.settings.addEventListener('click', () => (isDrawerOpen(ui) ? closeDrawer(ui) : openDrawer(ui)));
  ui.drawerClose.addEventListener('click', () => closeDrawer(ui));
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isDrawerOpen(ui)) closeDrawer(ui);
  });
}
