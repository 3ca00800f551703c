// Puts the rift on its canvas: one bitmap cell per canvas pixel, the stylesheet stretches
// the canvas over its box without smoothing.
import { parkMiller } from './random.js';
import { createRift, drawRiftFrame, gridSize, resizeRift } from './rift.js';

// At most one frame per 83 ms, about twelve a second.
const FRAME_GAP_MS = 83;

export function startRift(canvas, source, { reducedMotion }) {
  const view = canvas.ownerDocument.defaultView;
  const context = canvas.getContext('2d');
  // Seeded once; a resize lays the rift out again from where the sequence stands.
  const rift = createRift(parkMiller(42));
  let image = null;

  const measure = () => {
    const box = canvas.getBoundingClientRect();
    const { columns, rows } = gridSize(box.width, box.height);
    resizeRift(rift, columns, rows);
    canvas.width = columns;
    canvas.height = rows;
    // The image shares the bitmap's bytes, so each frame only needs putImageData.
    image = columns > 0 && rows > 0 ? new view.ImageData(rift.bitmap.data, columns, rows) : null;
  };

  const frame = () => {
    drawRiftFrame(rift, source.next(), { sparks: !reducedMotion });
    if (image) context.putImageData(image, 0, 0);
    view.setTimeout(() => view.requestAnimationFrame(frame), FRAME_GAP_MS);
  };

  measure();
  view.addEventListener('resize', measure);
  view.requestAnimationFrame(frame);
}
