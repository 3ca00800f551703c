// The server chip in the top right corner, refreshed by the status poll.
export const SERVER_POLL_MS = 30_000;

export function showServerStatus(ui, { online, players, max }) {
  ui.server.className = online ? 'server online' : 'server offline';
  ui.serverText.textContent = online ? `Online · ${players} / ${max}` : 'Server offline';
}
