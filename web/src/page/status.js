// The two displays every step of the flow goes through: the play button and the status block.

export function showPlay(ui, { label, fill, enabled, mode = '' }) {
  ui.playLabel.textContent = label;
  ui.play.style.setProperty('--p', String(fill));
  ui.play.disabled = !enabled;
  ui.play.dataset.mode = mode;
}

// Every call replaces headline, detail and tone together, so no stale error tone survives.
export function showStatus(ui, headline, detail = '', tone = '') {
  ui.statusMain.textContent = headline;
  ui.statusDetail.textContent = detail;
  ui.statusDetail.dataset.tone = tone;
}

// The native side rejects with its error text; anything else is turned into text as well.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function showError(ui, headline, error) {
  showStatus(ui, headline, errorText(error), 'error');
}
