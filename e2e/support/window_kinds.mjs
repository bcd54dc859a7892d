// Each window kind started as the real program, attached over DevTools: a loopback
// parlune-server for the windows that sign in, a stand-in owner control server for the
// widgets and the tray window, and screenshots saved under e2e/artifacts/.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { connect } from 'node:net';
import { freePort, makeTempFolder, startParlune, stopWindowProgram, waitFor } from './processes.mjs';
import { serverBinary } from './session_stack.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const artifactsFolder = resolve(here, '../artifacts');

// parlune-server on loopback, its ICE servers on loopback too (nothing answers there: no
// window of these tests opens a session to another machine). With a version it answers
// /version.php.
export async function startLoopbackServer(folder, { appVersion = '' } = {}) {
  const port = await freePort();
  const iceFile = join(folder, `ice-${port}.json`);
  writeFileSync(iceFile, JSON.stringify({ udp: [{ urls: ['stun:127.0.0.1:9'] }], tcp: [] }));
  const args = ['--listen', `127.0.0.1:${port}`, '--ice-config', iceFile];
  if (appVersion) args.push('--app-version', appVersion);
  const child = spawn(serverBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const open = () =>
    new Promise((r) => {
      const socket = connect({ port, host: '127.0.0.1' }, () => {
        socket.end();
        r(true);
      });
      socket.on('error', () => r(false));
    });
  await waitFor('parlune-server', open, 15000);
  return {
    port,
    url: `ws://127.0.0.1:${port}/ws`,
    http: `http://127.0.0.1:${port}`,
    // The programs' own version is fixed, so that the server's answer is newer or the same.
    dotenv: `SIGNALING_SERVER=ws://127.0.0.1:${port}/ws\nSERVER_URL=http://127.0.0.1:${port}\nAPP_VERSION=1.0.0\n`,
    output: () => output,
    stop: () => child.exitCode === null && child.kill('SIGTERM'),
  };
}

// A stand-in for the owner's control server (the desktop application or the service), on a
// Unix-domain socket as the real one: answers "/widget/state" with the state the test sets,
// "/widget/offer" once with the offer the test sets, accepts everything else with 204 and
// remembers each request. While down, it drops every connection unanswered.
export async function startFakeOwner(initialState, { offer } = {}) {
  const owner = { state: initialState, requests: [], down: false, offer };
  const server = createServer((request, response) => {
    if (owner.down) {
      request.socket.destroy();
      return;
    }
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      owner.requests.push({ method: request.method, url: request.url, body });
      if (request.url === '/widget/state') {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(owner.state));
        return;
      }
      if (request.url?.startsWith('/widget/offer') && owner.offer !== undefined) {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ payload: owner.offer }));
        owner.offer = undefined;
        return;
      }
      if (request.url?.startsWith('/widget/ice')) {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ candidates: [] }));
        return;
      }
      response.writeHead(204);
      response.end();
    });
  });
  const folder = makeTempFolder();
  owner.socket = join(folder.path, 'control.sock');
  await new Promise((r) => server.listen(owner.socket, r));
  owner.close = () =>
    new Promise((r) => server.close(r)).then(() => folder.remove());
  return owner;
}

// Starts the program with the given switches in a folder of its own and finds its page.
// A window that starts hidden gets its browser only when shown: afterStart(program,
// folder) shows it.
export async function startWindow(name, { display, args, env = {}, dotenv = '', devtoolsTimeoutMs = 30000, afterStart }) {
  const folder = makeTempFolder();
  mkdirSync(join(folder.path, 'app'), { recursive: true });
  writeFileSync(join(folder.path, 'app', '.env'), dotenv);
  const devtoolsPort = await freePort();
  const program = startParlune(folder.path, {
    display,
    devtoolsPort,
    args,
    env: { RUNTIME_RECORD_DIR: join(folder.path, 'runtime'), ...env },
  });
  mkdirSync(join(folder.path, 'runtime'), { recursive: true });
  try {
    if (afterStart) await afterStart(program, folder);
    await waitFor(`${name}'s DevTools port`, async () => (await fetch(`http://127.0.0.1:${devtoolsPort}/json/version`)).ok, devtoolsTimeoutMs);
  } catch (error) {
    program.kill();
    await program.exited;
    folder.remove();
    throw error;
  }
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${devtoolsPort}`);
  const page = await waitFor(`${name}'s page`, () =>
    browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')),
  );
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  return {
    name,
    folder,
    program,
    browser,
    page,
    consoleLines,
    // Closing the window ends the program and its browser; one that does not end in time
    // is killed. The browser may still be leaving its profile when the program has ended.
    async stop() {
      await stopWindowProgram({ page, browser, program }, 10000);
      rmSync(folder.path, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// Shows the page at a window's size and saves a screenshot as e2e/artifacts/<file>.png.
export async function screenshot(page, file, size) {
  mkdirSync(artifactsFolder, { recursive: true });
  if (size) await page.setViewportSize(size);
  await page.waitForTimeout(250);
  const path = join(artifactsFolder, `${file}.png`);
  await page.screenshot({ path });
  return path;
}

// Switches the page's theme the way the settings dialog does, without opening it.
export async function useTheme(page, theme) {
  await page.evaluate((t) => window.parlune.call('SaveThemeSettings', t), theme);
  await page.reload();
}

// Elements whose content is wider than the page, or that stick out of it sideways.
export async function overflowingElements(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out = [];
    if (document.documentElement.scrollWidth > width + 1) out.push(`document ${document.documentElement.scrollWidth}>${width}`);
    for (const element of document.querySelectorAll('button, input, select, h1, h2, h3, .card')) {
      const box = element.getBoundingClientRect();
      if (box.width > 0 && (box.right > width + 1 || box.left < -1)) out.push(`${element.tagName}.${element.className} ${Math.round(box.left)}..${Math.round(box.right)}`);
    }
    return out;
  });
}

// Changes the backend's answers to some bound methods before the page sees them (the
// other traffic of the page's bridge passes unchanged; an Error becomes a failed call). For showing a window's page in a
// process that cannot show that window itself; applies from the next page load.
export async function rewriteReplies(page, rewrites) {
  await page.context().routeWebSocket(/\/bridge$/, (socket) => {
    const server = socket.connectToServer();
    const methods = new Map();
    socket.onMessage((message) => {
      try {
        const call = JSON.parse(message);
        if (typeof call.method === 'string') methods.set(call.id, call.method);
      } catch {
        // not a call
      }
      server.send(message);
    });
    server.onMessage((message) => {
      try {
        const reply = JSON.parse(message);
        const rewrite = rewrites[methods.get(reply.id)];
        if (typeof reply.id === 'number' && rewrite) {
          methods.delete(reply.id);
          const { error, result, ...rest } = reply;
          const value = rewrite(result, error);
          socket.send(JSON.stringify(value instanceof Error ? { ...rest, error: value.message } : { ...rest, result: value }));
          return;
        }
      } catch {
        // an event or a request
      }
      socket.send(message);
    });
  });
}
