// Park–Miller "minimal standard" generator. Every picture the page draws from a seed
// (the rift, the two textures) comes from one of these, so the same seed always gives
// the same sequence. s × 16807 stays below 2^46, so plain numbers keep it exact.
export const MODULUS = 2147483647;
export const MULTIPLIER = 16807;

export function parkMiller(seed) {
  if (!Number.isInteger(seed) || seed < 1 || seed >= MODULUS) {
    throw new RangeError(`seed must be an integer from 1 to ${MODULUS - 1}`);
  }
  let state = seed;
  return function draw() {
    state = (state * MULTIPLIER) % MODULUS;
    return state / MODULUS;
  };
}

// The integer closest to v, halves going up (-0.5 → 0, -1.5 → -1). Math.round rounds
// halves that way but answers -0 for -0.5; adding 0 turns that into a plain 0.
export function nearest(v) {
  return Math.round(v) + 0;
}
