// Two desktop programs with real browser windows on one X display under a window manager
// (openbox), as on a person's desktop: each acts on its own windows only, the host's main
// window gives way to its session widget and comes back after every session, and an
// incoming request brings a minimised main window back. Runs in a private network
// namespace (see private_network.mjs).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { testsInPrivateNetwork } from '../support/private_network.mjs';
import { makeTempFolder, startWindowManager, startXvfb, waitFor } from '../support/processes.mjs';
import { startDesktopProgram, startSignalingServer, startTurnServer, x } from '../support/session_stack.mjs';

const run = promisify(execFile);

await testsInPrivateNetwork('desktop window', import.meta.url, defineWindowTests);

// The visible top-level windows of the browsers a program started itself (its widget's
// browser is a grandchild and does not count): by _NET_WM_PID, as a window manager sees them.
async function mainWindowsOf(display, program) {
  const children = await run('pgrep', ['-P', String(program.child.pid)]).then(
    ({ stdout }) => stdout.split('\n').filter(Boolean),
    () => [],
  );
  const windows = [];
  for (const pid of children) {
    const found = await x(display, 'xdotool', ['search', '--onlyvisible', '--pid', pid]).catch(() => '');
    windows.push(...found.split('\n').filter(Boolean));
  }
  return windows;
}

function defineWindowTests() {
  let folder;
  let turn;
  let server;
  let desktop;
  let windowManager;
  let host;
  let viewer;

  before(async () => {
    folder = makeTempFolder();
    turn = await startTurnServer(folder.path);
    server = await startSignalingServer(folder.path, turn.port);
    desktop = await startXvfb('1600x1000x24');
    windowManager = await startWindowManager(desktop.display);
    host = await startDesktopProgram('host', { display: desktop.display, server, headless: false });
    viewer = await startDesktopProgram('viewer', { display: desktop.display, server, headless: false });
  });

  after(async () => {
    await host?.stop();
    await viewer?.stop();
    windowManager?.stop();
    desktop?.stop();
    server?.stop();
    turn?.stop();
    folder?.remove();
  });

  const shown = async (side) => (await mainWindowsOf(desktop.display, side.program)).length > 0;
  const waitShown = (side, what) => waitFor(what, () => shown(side), 20_000);
  const waitHidden = (side, what) => waitFor(what, async () => !(await shown(side)), 20_000);

  async function requestSession() {
    await viewer.page.locator('[data-testid="code-field"]').fill(host.code);
    await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
    const consent = host.page.locator('[data-screen="consent"]');
    await consent.waitFor({ timeout: 30_000 });
    return consent;
  }

  async function accept(consent) {
    await consent.getByRole('button', { name: 'Kabul Et' }).click();
    await viewer.page.locator('.viewer-control-mode [data-screen="connected"]').waitFor({ timeout: 30_000 });
  }

  async function viewerDisconnects() {
    await viewer.page.getByRole('button', { name: 'Kes', exact: true }).click();
    await viewer.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
    await host.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
  }

  test('both main windows are on the desktop, each a window of its own program', async () => {
    await waitShown(host, "the host's main window");
    await waitShown(viewer, "the viewer's main window");
    const [hostWindows, viewerWindows] = [await mainWindowsOf(desktop.display, host.program), await mainWindowsOf(desktop.display, viewer.program)];
    assert.ok(hostWindows.every((w) => !viewerWindows.includes(w)), 'the two programs share no window');
  });

  test('the host window gives way to the session and comes back after it, session after session', async () => {
    for (let session = 1; session <= 3; session++) {
      await accept(await requestSession());
      await waitHidden(host, `the host's main window hidden during session ${session}`);
      assert.ok(await shown(viewer), `the viewer's main window stays during session ${session}`);
      await viewerDisconnects();
      await waitShown(host, `the host's main window back after session ${session}`);
    }
  });

  test('a request brings a minimised host window back', async () => {
    const [window] = await mainWindowsOf(desktop.display, host.program);
    await x(desktop.display, 'xdotool', ['windowminimize', '--sync', window]);
    assert.equal(await shown(host), false, 'the host window is minimised');
    const consent = await requestSession();
    await waitShown(host, "the host's main window raised by the request");
    await accept(consent);
    await viewerDisconnects();
    await waitShown(host, "the host's main window after the session");
  });
}
