// The real parts of a desktop session: parlune-server (signaling and /ice.php), coturn,
// an Xvfb host desktop, and parlune desktop programs each in its own folder (so each has
// its own identity) with their headless windows attached over DevTools.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { privateAddress } from './private_network.mjs';
import { freePort, makeTempFolder, startParlune, stopWindowProgram, waitFor } from './processes.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
export const serverBinary = process.env.PARLUNE_SERVER_BINARY ?? resolve(here, '../../build/server/parlune-server');

export const turnUser = 'parlune-e2e';
export const turnPassword = 'relay-e2e-secret';

function background(command, args, env = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  return { child, output: () => output, stop: () => child.exitCode === null && child.kill('SIGTERM') };
}

async function portOpen(port, host = '127.0.0.1') {
  const { connect } = await import('node:net');
  return new Promise((resolveOpen) => {
    const socket = connect({ port, host }, () => {
      socket.end();
      resolveOpen(true);
    });
    socket.on('error', () => resolveOpen(false));
  });
}

export async function startTurnServer(folder) {
  const port = await freePort();
  const cliPort = await freePort();
  const turn = background('turnserver', [
    '-n',
    `--listening-ip=${privateAddress}`,
    `--relay-ip=${privateAddress}`,
    '--lt-cred-mech',
    `--user=${turnUser}:${turnPassword}`,
    '--realm=parlune-e2e',
    '--no-tls',
    '--no-dtls',
    '--no-cli',
    `--cli-port=${cliPort}`,
    '--no-rfc5780',
    `--listening-port=${port}`,
    `--db=${join(folder, 'turndb')}`,
    `--pidfile=${join(folder, 'turnserver.pid')}`,
    '--log-file=stdout',
    '--simple-log',
  ]);
  await waitFor('coturn', () => portOpen(port, privateAddress), 15000);
  return { ...turn, port };
}

// The signaling server on loopback, whose /ice.php hands out STUN and TURN on coturn.
export async function startSignalingServer(folder, turnPort) {
  const port = await freePort();
  const iceFile = join(folder, 'ice.json');
  writeFileSync(
    iceFile,
    JSON.stringify({
      udp: [{ urls: [`stun:${privateAddress}:${turnPort}`] }],
      tcp: [{ urls: [`turn:${privateAddress}:${turnPort}?transport=tcp`], username: turnUser, credential: turnPassword }],
    }),
  );
  const server = background(serverBinary, ['--listen', `127.0.0.1:${port}`, '--ice-config', iceFile]);
  await waitFor('parlune-server', () => portOpen(port), 15000);
  return { ...server, port, url: `ws://127.0.0.1:${port}/ws`, http: `http://127.0.0.1:${port}` };
}

export async function x(display, command, args) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
  return stdout;
}

export async function pointerOn(display) {
  const out = await x(display, 'xdotool', ['getmouselocation', '--shell']);
  const values = Object.fromEntries(out.trim().split('\n').map((line) => line.split('=')));
  return { x: Number(values.X), y: Number(values.Y) };
}

// A parlune desktop program in its own folder, with its main window's page.
export async function startDesktopProgram(name, { display, server, headless = true }) {
  const folder = makeTempFolder();
  mkdirSync(join(folder.path, 'app'), { recursive: true });
  writeFileSync(
    join(folder.path, 'app', '.env'),
    `SIGNALING_SERVER=${server.url}\nSERVER_URL=${server.http}\n`,
  );
  // Each copy of the program keeps its device key (and so its code) in its own folder.
  const devtoolsPort = await freePort();
  const program = startParlune(folder.path, {
    display,
    devtoolsPort,
    headless,
    env: {
      // Host candidates carry the namespace's address instead of mDNS names.
      WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: '--disable-features=WebRtcHideLocalIpsWithMdns --disable-background-timer-throttling --disable-renderer-backgrounding',
    },
  });
  await waitFor(`${name}'s DevTools port`, async () => (await fetch(`http://127.0.0.1:${devtoolsPort}/json/version`)).ok, 30000);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${devtoolsPort}`);
  const page = await waitFor(`${name}'s main window`, () =>
    browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')),
  );
  page.on('console', (message) => {
    if (process.env.PARLUNE_E2E_VERBOSE) console.error(`[${name} console] ${message.text()}`);
  });
  const code = await waitFor(`${name}'s device code`, async () => {
    const text = (await page.textContent('[data-testid="own-code"]').catch(() => '')) ?? '';
    return /^[A-Z0-9]{8}$/.test(text.trim()) ? text.trim() : null;
  }, 30000);
  return {
    name,
    folder,
    program,
    browser,
    page,
    code,
    log: () => page.evaluate(() => window.parluneSession?.debugLog ?? []),
    // Closing the window ends the program, which ends its browser; a program that does
    // not end in time is killed.
    async stop() {
      await stopWindowProgram({ page, browser, program }, 15000);
      folder.remove();
    },
  };
}
