// The two pixel sprites of the buttons, as rows of palette letters ("." is empty).
export const SPRITE_PALETTE = {
  k: '#1A1420',
  b: '#6B4A2A',
  y: '#E8D9A8',
  g: '#4E8A3A',
  r: '#B0402A',
  o: '#C08A2A',
};

export const SPRITES = {
  chest: [
    '..kkkkkkkkkkkk..',
    '..kobbbbbbbbok..',
    '..kbbbbbbbbbbk..',
    '..kbbbbbbbbbbk..',
    '..kkkkkkkkkkkk..',
    '..kbbbbkykbbbk..',
    '..kbbbbbkbbbbk..',
    '..kbbbbbbbbbbk..',
    '..kobbbbbbbbok..',
    '..kkkkkkkkkkkk..',
  ],
  scroll: [
    '..kkkkkkkkkkkk..',
    '.kbyyyyyyyyyybk.',
    '.kbyyyyyyyyyybk.',
    '..kyggyyyyyyyk..',
    '..kyyggyyggyyk..',
    '..kyyyyggyyyyk..',
    '..kyyyyyyyggyk..',
    '..kyrryyyyyyyk..',
    '..kyrryyyyyyyk..',
    '.kbyyyyyyyyyybk.',
    '.kbyyyyyyyyyybk.',
    '..kkkkkkkkkkkk..',
  ],
};

// One 1 × 1 rectangle per coloured cell, the rows standing centred in the 16 × 16 square.
export function spriteRects(rows) {
  const top = Math.floor((16 - rows.length) / 2);
  const rects = [];
  rows.forEach((row, y) => {
    [...row].forEach((letter, x) => {
      const fill = SPRITE_PALETTE[letter];
      if (fill) rects.push({ x, y: y + top, fill });
    });
  });
  return rects;
}
