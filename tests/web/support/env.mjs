// Where the browser tests find their inputs. CTest sets the variables; the defaults
// only help a developer who runs `node --test tests/web/page/` by hand.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const repoRoot = path.resolve(import.meta.dirname, '../../..');

export const distDir = path.resolve(process.env.AMBREL_DIST_DIR ?? path.join(repoRoot, 'web/dist'));

// The shell's policy written out, for a developer's run without the tool.
export const fallbackPolicy =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src ipc:; script-src 'self'";

// What the shell sends as the Content-Security-Policy header with every HTML document.
// CTest names the tool that prints it (AMBREL_PAGE_POLICY_TOOL), since a test's environment cannot
// carry the header's semicolons.
export const pagePolicy = process.env.AMBREL_PAGE_POLICY ??
  (process.env.AMBREL_PAGE_POLICY_TOOL
    ? execFileSync(process.env.AMBREL_PAGE_POLICY_TOOL, { encoding: 'utf8' })
    : undefined) ??
  fallbackPolicy;

export const artifactsDir = path.resolve(
  process.env.AMBREL_WEB_ARTIFACTS ?? path.join(os.tmpdir(), 'ambrel-web-artifacts'));

// playwright-core is a dev dependency of the page, not of the repository root.
const requireFromWeb = createRequire(path.join(repoRoot, 'web/package.json'));
export const { chromium } = requireFromWeb('playwright-core');

export const chromiumPath = '/usr/bin/chromium';
export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
