// The screenshot backdrop: two image elements take turns, the incoming one panning slowly
// while the stylesheet crossfades their opacity.
const CYCLE_MS = 5000;
// The cycle plus the stylesheet's 1.4 s fade, so an image pans for its whole time on screen.
const PAN_MS = 6400;

export function shuffled(items, random = Math.random) {
  const order = [...items];
  for (let i = order.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

function panKeyframes(random) {
  const tx = random() * 4 - 2;
  const ty = random() * 2.5 - 1.25;
  return [{ transform: 'scale(1.04)' }, { transform: `scale(1.1) translate(${tx}%, ${ty}%)` }];
}

// Runs the cycle over the image that already shows order[0]. Each image holds at most one
// pan: the old one is cancelled when the image comes in again, so nothing piles up.
export function startBackdrop(first, order, random = Math.random) {
  const document = first.ownerDocument;
  const view = document.defaultView;
  const second = first.cloneNode(false);
  second.classList.remove('is-visible');
  first.after(second);

  const pans = new Map();
  const pan = (image) => {
    pans.get(image)?.cancel();
    pans.set(image, image.animate(panKeyframes(random), { duration: PAN_MS, easing: 'linear', fill: 'forwards' }));
  };

  let showing = first;
  let waiting = second;
  let position = 0;
  let changing = false;

  const advance = async () => {
    // A change still waiting for its decode keeps the next tick from taking the same image.
    if (document.hidden || changing) return;
    changing = true;
    position = (position + 1) % order.length;
    const incoming = waiting;
    incoming.src = order[position];
    try {
      await incoming.decode();
    } catch {
      // An image that cannot be decoded still takes its turn.
    }
    pan(incoming);
    incoming.classList.add('is-visible');
    showing.classList.remove('is-visible');
    waiting = showing;
    showing = incoming;
    changing = false;
  };

  pan(first);
  view.setInterval(advance, CYCLE_MS);
}
