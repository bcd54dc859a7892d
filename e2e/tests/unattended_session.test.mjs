// An unattended session with real programs: `parlune --service` in the foreground (no
// service manager: the headless fallback) with a password set by `parlune --set-password`,
// and a viewer that is the desktop program itself. The viewer is asked for the password,
// refused when it is wrong, and let in when it is right; the service widget that answers
// shows the host's Xvfb desktop, takes input and sends the host's clipboard; when the
// viewer hangs up the widget quits and the service is idle again. Everything runs inside a
// private network namespace (see private_network.mjs).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { privateAddress, testsInPrivateNetwork } from '../support/private_network.mjs';
import { makeTempFolder, startParlune, startXvfb, waitFor } from '../support/processes.mjs';
import { canvasPixel, hex, near, pagePointOf } from '../support/canvas.mjs';
import { pointerOn, startDesktopProgram, startSignalingServer, startTurnServer, x } from '../support/session_stack.mjs';
import { copyOn, digestOf, longText, noisePng, pasteOn } from '../support/clipboard.mjs';

const run = promisify(execFile);

await testsInPrivateNetwork('unattended session', import.meta.url, defineUnattendedTests, 400_000);

const password = 'gözetimsiz-e2e';
const rootColour = [0x30, 0xa0, 0x60];
// The service widgets of this test's program copy (they are started detached).
function widgetCommandLines(program) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let cmdline = '';
    try {
      cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').join(' ');
    } catch {
      continue;
    }
    if (cmdline.startsWith(program) && cmdline.includes('--widget')) found.push({ pid: Number(entry), cmdline });
  }
  return found;
}

function defineUnattendedTests() {
  let folder;
  let turn;
  let server;
  let hostDisplay;
  let viewerDisplay;
  let service;
  let serviceCode;
  let viewer;
  let controlSocket = '';
  const serviceFolder = () => join(folder.path, 'service');
  const serviceProgram = () => join(serviceFolder(), 'app', 'parlune');
  const serviceLog = () => {
    let shared = '';
    try {
      shared = readFileSync(join(serviceFolder(), 'programdata', 'parlune', 'Service', 'service.log'), 'utf8');
    } catch {}
    return `${service?.output() ?? ''}\n${shared}`;
  };

  async function serviceStatus() {
    for (const { cmdline } of widgetCommandLines(serviceProgram())) {
      const match = cmdline.match(/--widget-control-socket\s+(\/\S+\.sock)/);
      if (match) controlSocket = match[1];
    }
    if (!controlSocket) return '';
    const { stdout } = await run('curl', ['-s', '--unix-socket', controlSocket, 'http://localhost/widget/state']).catch(() => ({ stdout: '' }));
    try {
      return JSON.parse(stdout).status ?? '';
    } catch {
      return '';
    }
  }

  before(async () => {
    folder = makeTempFolder();
    turn = await startTurnServer(folder.path);
    server = await startSignalingServer(folder.path, turn.port);
    hostDisplay = await startXvfb('1280x800x24');
    viewerDisplay = await startXvfb('1280x800x24');
    await x(hostDisplay.display, 'xsetroot', ['-solid', hex(rootColour)]);

    const base = serviceFolder();
    for (const name of ['app', 'appdata/Parlune', 'programdata', 'runtime']) mkdirSync(join(base, name), { recursive: true });
    writeFileSync(
      join(base, 'app', '.env'),
      `SIGNALING_SERVER=${server.url}\nSERVER_URL=${server.http}\nRUNTIME_RECORD_DIR=${join(base, 'runtime')}\n`,
    );
    // The headless host would otherwise open an update-check window of its own.
    writeFileSync(join(base, 'appdata', 'Parlune', 'check-updates.dat'), '0');
    const env = {
      PARLUNE_WEBRTC_LOCAL_ADDRESSES: privateAddress,
      SERVICE_STUN_HOST: privateAddress,
      SERVICE_STUN_HOST_2: privateAddress,
    };
    const setPassword = startParlune(base, { display: hostDisplay.display, devtoolsPort: null, args: ['--set-password', password], env });
    const set = await setPassword.exited;
    assert.equal(set.code, 0, `--set-password failed: ${setPassword.output()}`);
    service = startParlune(base, { display: hostDisplay.display, devtoolsPort: null, args: ['--service'], env });
    serviceCode = await waitFor('the service device code', () => serviceLog().match(/Cihaz bağlantı kodu: ([A-Z0-9]{8})/)?.[1], 30_000);
    viewer = await startDesktopProgram('viewer', { display: viewerDisplay.display, server });
  });

  after(async () => {
    await viewer?.stop();
    for (const { pid } of widgetCommandLines(serviceProgram())) {
      try {
        process.kill(-pid, 'SIGKILL');
      } catch {}
    }
    if (service && service.child.exitCode === null) {
      service.child.kill('SIGTERM');
      await Promise.race([service.exited, new Promise((r) => setTimeout(r, 10_000))]);
      service.kill();
    }
    hostDisplay?.stop();
    viewerDisplay?.stop();
    server?.stop();
    turn?.stop();
    folder?.remove();
  });

  test('the viewer is refused with a wrong password and sees, controls and hears from the host with the right one', { timeout: 180_000 }, async () => {
    await viewer.page.locator('[data-testid="code-field"]').fill(serviceCode);
    await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
    const dialog = viewer.page.locator('[data-screen="password"]');
    await dialog.waitFor({ timeout: 30_000 });
    assert.equal(await dialog.locator('.password-message').textContent(), 'Bu uzak servise bağlanmak için şifre girmelisiniz:');
    await dialog.locator('input').fill('yanlis');
    await dialog.getByRole('button', { name: 'Bağlan' }).click();
    await waitFor(
      'the wrong-password text',
      async () => (await dialog.locator('.password-message').textContent().catch(() => '')) === 'Geçersiz şifre! Lütfen tekrar deneyin:',
      30_000,
    );
    assert.equal(widgetCommandLines(serviceProgram()).length, 0, 'no widget for a refused offer');

    await dialog.locator('input').fill(password);
    await dialog.locator('input').press('Enter');
    await viewer.page.locator('.viewer-control-mode [data-screen="connected"]').waitFor({ timeout: 60_000 });
    await waitFor(
      'the host desktop on the viewer canvas',
      async () => {
        const pixel = await canvasPixel(viewer.page, 200, 200);
        return pixel && near(pixel, rootColour);
      },
      30_000,
    );
    assert.ok(widgetCommandLines(serviceProgram()).length >= 1, 'a service widget answers the session');
    assert.equal(await serviceStatus(), 'connected');

    // A click moves the host pointer to the clicked pixel.
    const target = { x: 640, y: 300 };
    const point = await pagePointOf(viewer.page, target.x, target.y);
    await viewer.page.mouse.click(point.x, point.y);
    await waitFor(
      'the host pointer at the clicked pixel',
      async () => {
        const at = await pointerOn(hostDisplay.display);
        return Math.abs(at.x - target.x) <= 2 && Math.abs(at.y - target.y) <= 2;
      },
      10_000,
    );

    // Text copied on the host arrives on the viewer's clipboard.
    const copy = spawn('xclip', ['-selection', 'clipboard', '-i', '-loops', '5'], {
      env: { ...process.env, DISPLAY: hostDisplay.display },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    copy.stdin.end('servisten pano');
    await waitFor(
      'the host text on the viewer clipboard',
      async () => (await x(viewerDisplay.display, 'xclip', ['-selection', 'clipboard', '-o']).catch(() => '')) === 'servisten pano',
      15_000,
    );
    copy.kill();
  });

  // One data-channel message holds 64 KiB at most: the service peer sends and takes a larger
  // copy in parts, and it arrives whole.
  test('a 1 MB text goes whole from the host to the viewer and back', { timeout: 90_000 }, async () => {
    const fromHost = longText(1024 * 1024, 'servis');
    await copyOn(hostDisplay.display, fromHost);
    await waitFor('the whole host text on the viewer clipboard', async () => digestOf(await pasteOn(viewerDisplay.display)) === digestOf(fromHost), 30_000);

    const fromViewer = longText(1024 * 1024, 'izleyici');
    await copyOn(viewerDisplay.display, fromViewer);
    await waitFor('the text on the viewer clipboard', async () => digestOf(await pasteOn(viewerDisplay.display)) === digestOf(fromViewer), 5_000);
    await viewer.page.keyboard.press('Control+v');
    await waitFor('the whole viewer text on the host clipboard', async () => digestOf(await pasteOn(hostDisplay.display)) === digestOf(fromViewer), 30_000);
  });

  test('a PNG picture goes whole from the host to the viewer and back', { timeout: 60_000 }, async () => {
    const png = { type: 'image/png' };
    const fromHost = noisePng(300, 200, 21);
    await copyOn(hostDisplay.display, fromHost, png);
    await waitFor('the host picture on the viewer clipboard', async () => digestOf(await pasteOn(viewerDisplay.display, png)) === digestOf(fromHost), 30_000);

    const fromViewer = noisePng(200, 300, 22);
    await copyOn(viewerDisplay.display, fromViewer, png);
    await viewer.page.keyboard.press('Control+v');
    await waitFor('the viewer picture on the host clipboard', async () => digestOf(await pasteOn(hostDisplay.display, png)) === digestOf(fromViewer), 30_000);
  });

  test('the viewer hangs up: the widget quits and the service is idle again', { timeout: 60_000 }, async () => {
    await viewer.page.getByRole('button', { name: 'Kes', exact: true }).click();
    await viewer.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
    await waitFor('the service idle', async () => (await serviceStatus()) === 'idle', 20_000);
    await waitFor('the widget gone', () => widgetCommandLines(serviceProgram()).length === 0, 20_000);
  });
}
