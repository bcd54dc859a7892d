// Real processes for end-to-end tests: Xvfb, the built parlune copied into a temporary
// folder (so every file it keeps stays there), and waiting for them.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const parluneBinary = process.env.PARLUNE_BINARY ?? resolve(here, '../../build/parlune');
export const chromiumPath = process.env.PARLUNE_E2E_CHROMIUM ?? '/usr/bin/chromium';

export function makeTempFolder() {
  const path = mkdtempSync(join(tmpdir(), 'parlune-e2e-'));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

// Xvfb on a display number it picks itself (-displayfd); it keeps its state when the last
// client leaves (-noreset), as a desktop does between sessions.
export async function startXvfb(size = '1600x1000x24') {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolveDisplay, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not report its display')), 10000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolveDisplay(`:${text.trim()}`);
      }
    });
    child.on('error', reject);
  });
  return { display, stop: () => child.kill('SIGTERM') };
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

// Starts the program from its own folder with the browser (headless unless asked for real
// windows on the display) and a DevTools port.
export function startParlune(folder, { display, devtoolsPort, args = ['--no-elevation'], env = {}, headless = true }) {
  const appFolder = join(folder, 'app');
  for (const name of ['app', 'appdata', 'programdata', 'cwd']) mkdirSync(join(folder, name), { recursive: true });
  const program = join(appFolder, 'parlune');
  copyFileSync(parluneBinary, program);
  const child = spawn(program, args, {
    cwd: join(folder, 'cwd'),
    env: {
      ...process.env,
      DISPLAY: display,
      APPDATA: join(folder, 'appdata'),
      ProgramData: join(folder, 'programdata'),
      PARLUNE_BROWSER: chromiumPath,
      ...(headless ? { PARLUNE_BROWSER_HEADLESS: '1' } : {}),
      // Programs without a window of their own (the service) get no DevTools port.
      ...(devtoolsPort ? { PARLUNE_DEVTOOLS_PORT: String(devtoolsPort) } : {}),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolveExit) => child.on('exit', (code, signal) => resolveExit({ code, signal })));
  return {
    child,
    exited,
    output: () => output,
    kill: () => child.exitCode === null && child.kill('SIGKILL'),
  };
}

export async function waitFor(what, check, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

export function withTimeout(promise, ms, what) {
  return Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)),
  ]);
}

// Ends a program whose window a test attached to: closing the window ends the program and
// its browser; a program that does not end within graceMs is killed.
export async function stopWindowProgram({ page, browser, program }, graceMs) {
  await page.close().catch(() => {});
  await browser.close().catch(() => {});
  const ended = await Promise.race([program.exited.then(() => true), new Promise((r) => setTimeout(() => r(false), graceMs))]);
  if (!ended) program.kill();
  program.child.stdout.destroy();
  program.child.stderr.destroy();
}

// openbox on the display, as the window manager of a person's desktop; resolves once it
// manages the display (it has set _NET_SUPPORTING_WM_CHECK on the root window).
export async function startWindowManager(display) {
  const child = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await waitFor(
    'openbox to manage the display',
    () =>
      new Promise((resolveCheck) => {
        const xprop = spawn('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } });
        let text = '';
        xprop.stdout.on('data', (chunk) => (text += chunk));
        xprop.on('exit', () => resolveCheck(text.includes('window id')));
        xprop.on('error', () => resolveCheck(false));
      }),
    15_000,
  );
  return { stop: () => child.kill('SIGTERM') };
}
