// The README's first command as a new user runs it: `scripts/run` on a machine without a
// display, with none of the folders or settings a test would set, must end with the demo's
// PNG showing the host desktop's known content; and a second `scripts/run` in the same
// folder must be refused instead of taking the first one's server and settings over.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { readPng, shareNear } from '../support/png.mjs';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const state = join(repository, '.run');

// The environment of a person's shell: no display, no test folders, no test settings.
function newUserEnvironment(changes = {}) {
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (name.startsWith('PARLUNE_') || name.startsWith('NODE_TEST') || name.startsWith('WEBVIEW2_')) delete env[name];
  }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'APPDATA', 'ProgramData', 'Public', 'XAUTHORITY']) delete env[name];
  return { ...env, ...changes };
}

function runScript(args, env, timeoutMs) {
  return new Promise((resolveRun) => {
    const child = spawn(join(repository, 'scripts/run'), args, { cwd: repository, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const timer = setTimeout(() => child.kill('SIGTERM'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolveRun({ code, signal, output });
    });
  });
}

test('scripts/run without a display saves a PNG of the viewer showing the host desktop', { timeout: 900_000 }, async () => {
  const picture = join(state, 'demo-viewer.png');
  rmSync(picture, { force: true });
  const { code, signal, output } = await runScript([], newUserEnvironment(), 880_000);
  assert.equal(code, 0, `scripts/run ended with ${signal ?? code}:\n${output.slice(-4000)}`);
  assert.ok(existsSync(picture), `no ${picture}:\n${output.slice(-2000)}`);
  const png = readPng(picture);
  // The host desktop: a #2050c0 background with the colour bars of a test picture on it.
  const background = shareNear(png, [0x20, 0x50, 0xc0]);
  assert.ok(background > 0.05, `the host's blue background covers ${(background * 100).toFixed(1)}% of the viewer`);
  const bars = {
    yellow: [255, 255, 0],
    cyan: [0, 255, 255],
    green: [0, 255, 0],
    magenta: [255, 0, 255],
    red: [255, 0, 0],
  };
  const seen = Object.entries(bars).filter(([, colour]) => shareNear(png, colour, 48, 2) > 0.002).map(([name]) => name);
  assert.ok(seen.length >= 4, `the host's colour bars on the viewer: only ${seen.join(', ') || 'none'}`);
});

test('a second scripts/run in the same folder is refused and leaves the first one alone', { timeout: 600_000 }, async () => {
  mkdirSync(state, { recursive: true });
  const lock = join(state, 'run.lock');
  const envFile = join(repository, 'build/.env');
  const before = existsSync(envFile) ? { text: readFileSync(envFile, 'utf8'), mtime: statSync(envFile).mtimeMs } : null;
  // The first run holds the lock while its program runs.
  // Its own process group, so that the sleep that inherits the lock ends with it.
  const first = spawn('flock', ['-n', lock, 'sleep', '600'], { stdio: 'ignore', detached: true });
  try {
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(first.exitCode, null, 'the stand-in first run holds the lock');
    const { code, output } = await runScript([], newUserEnvironment({ DISPLAY: ':987' }), 580_000);
    assert.equal(code, 1, output.slice(-2000));
    assert.match(output, /Parlune already runs from this folder/);
    const after = existsSync(envFile) ? { text: readFileSync(envFile, 'utf8'), mtime: statSync(envFile).mtimeMs } : null;
    assert.deepEqual(after, before, 'build/.env is left as the first run wrote it');
  } finally {
    process.kill(-first.pid, 'SIGTERM');
  }
});
