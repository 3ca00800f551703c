// The flare after a successful play: the rift opens past full for 900 ms while the
// screenshots bounce towards the viewer.
const SURGE_MS = 1600;
const WIDE_OPEN_MS = 900;

// Answers a function that calls off the return to full openness, for when the target has been
// set anew before the 900 ms are up.
export function runSurge(scenes, source) {
  const view = scenes.ownerDocument.defaultView;
  source.setTarget(1.7);
  scenes.animate(
    [{ transform: 'scale(1)' }, { transform: 'scale(1.07)', offset: 0.45 }, { transform: 'scale(1)' }],
    { duration: SURGE_MS, easing: 'cubic-bezier(.16, 1, .3, 1)' },
  );
  const timer = view.setTimeout(() => source.setTarget(1), WIDE_OPEN_MS);
  return () => view.clearTimeout(timer);
}
