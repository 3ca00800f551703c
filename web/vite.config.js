import { defineConfig } from 'vite';
import path from 'node:path';

// The page is served from the shell's own scheme, with a policy that allows nothing inline
// but styles: every asset must be a file of its own, named by a stem the shell knows.
const fontNames = {
  'jacquard-24-latin-400-normal.woff2': 'jacquard-24-400',
  'alegreya-latin-wght-normal.woff2': 'alegreya-400-700',
  'alegreya-latin-wght-italic.woff2': 'alegreya-400-700-italic',
  'alegreya-sc-latin-500-normal.woff2': 'alegreya-sc-500',
  'alegreya-sc-latin-700-normal.woff2': 'alegreya-sc-700',
};

// The screenshots are drawn before the build into this folder (see scripts/screenshots.mjs).
const shotsDir = process.env.AMBREL_SHOTS_DIR
  ? path.resolve(process.env.AMBREL_SHOTS_DIR)
  : path.resolve(import.meta.dirname, 'build/shots');

export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  resolve: { alias: { '@shots': shotsDir } },
  build: {
    outDir: process.env.AMBREL_DIST_DIR ? path.resolve(process.env.AMBREL_DIST_DIR) : 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        assetFileNames: (info) => {
          const name = (info.names && info.names[0]) || info.name || '';
          const stem = fontNames[path.basename(name)];
          return stem ? `assets/${stem}-[hash][extname]` : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
});
