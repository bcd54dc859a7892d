// Two real desktop programs meet: a viewer connects to a host by its code, sees and
// controls the host's Xvfb desktop, shares the clipboard, only watches for a while, shows
// its connection figures, and either side ends the session. Everything runs inside a
// private network namespace (see private_network.mjs).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { testsInPrivateNetwork } from '../support/private_network.mjs';
import { makeTempFolder, startXvfb, waitFor } from '../support/processes.mjs';
import {
  pointerOn,
  startDesktopProgram,
  startSignalingServer,
  startTurnServer,
  turnPassword,
  turnUser,
  x,
} from '../support/session_stack.mjs';
import { startTestViewer } from '../support/test_viewer.mjs';
import { canvasPixel, hex, near, pagePointOf } from '../support/canvas.mjs';
import { peerReport } from '../support/peer_report.mjs';
import { clipboardParts, copyOn, digestOf, longText, noisePng, pasteOn } from '../support/clipboard.mjs';

await testsInPrivateNetwork('desktop session', import.meta.url, defineSessionTests);

const rootColour = [0x20, 0x50, 0xc0];
const changedColour = [0xe0, 0xa0, 0x20];
// xev's window on the host desktop: keys typed there are reported on its output.
const xevWindow = { left: 1000, top: 600, width: 400, height: 300 };

// What the viewer is told, as its user reads it.
const waitingForHost = 'Karşı tarafın bağlantı isteğinizi onaylaması bekleniyor...';
const refusedByHost = 'Karşı taraf bağlantı isteğinizi reddetti.';
const ownCodeRefused = 'Kendi cihaz kodunuza bağlanamazsınız. Bağlanmak istediğiniz cihazın kodunu girin.';

// With PARLUNE_E2E_SCREENSHOTS set to a folder, the views worth a look are saved there.
async function screenshot(page, name) {
  const folder = process.env.PARLUNE_E2E_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, name) });
}


function defineSessionTests() {
  let folder;
  let turn;
  let server;
  let hostDisplay;
  let viewerDisplay;
  let xev;
  let host;
  let viewer;
  // Every native dialog (alert, confirm, prompt) a window opened: there must be none.
  const nativeDialogs = [];

  before(async () => {
    folder = makeTempFolder();
    turn = await startTurnServer(folder.path);
    server = await startSignalingServer(folder.path, turn.port);
    hostDisplay = await startXvfb('1600x1000x24');
    viewerDisplay = await startXvfb('1280x800x24');
    await x(hostDisplay.display, 'xsetroot', ['-solid', hex(rootColour)]);
    xev = spawn('xev', ['-geometry', `${xevWindow.width}x${xevWindow.height}+${xevWindow.left}+${xevWindow.top}`], {
      env: { ...process.env, DISPLAY: hostDisplay.display },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    xev.text = '';
    xev.stdout.on('data', (chunk) => (xev.text += chunk));
    host = await startDesktopProgram('host', { display: hostDisplay.display, server });
    viewer = await startDesktopProgram('viewer', { display: viewerDisplay.display, server });
    for (const side of [host, viewer]) {
      side.page.on('dialog', (dialog) => {
        nativeDialogs.push(`${side.name}: ${dialog.type()} "${dialog.message()}"`);
        dialog.dismiss().catch(() => {});
      });
    }
  });

  // What the two programs saw, for a failing test.
  afterEach(async (t) => {
    if (!process.env.PARLUNE_E2E_VERBOSE) return;
    for (const side of [host, viewer]) {
      if (!side) continue;
      console.error(`--- ${side.name} log after "${t.name}":\n${(await side.log().catch(() => [])).join('\n')}`);
      console.error(`--- ${side.name} program output:\n${side.program.output().slice(-3000)}`);
    }
  });

  after(async () => {
    await host?.stop();
    await viewer?.stop();
    xev?.kill();
    hostDisplay?.stop();
    viewerDisplay?.stop();
    server?.stop();
    turn?.stop();
    folder?.remove();
  });

  // A session that has not connected after 10 s gets both peers' ICE state reported
  // while it still exists (the host gives UDP up at 15 s), then the rest of 30 s.
  async function waitViewerConnected() {
    const connected = viewer.page.locator('.viewer-control-mode [data-screen="connected"]');
    try {
      await connected.waitFor({ timeout: 10_000 });
    } catch {
      console.error(`--- not connected after 10 s\nviewer peer:\n${await peerReport(viewer.page)}\nhost peer:\n${await peerReport(host.page)}`);
      await connected.waitFor({ timeout: 20_000 });
    }
  }

  // The viewer types the host's code (as a person might) and connects; the host accepts.
  async function connectWithConsent() {
    const field = viewer.page.locator('[data-testid="code-field"]');
    await field.fill('');
    await field.pressSequentially(`${host.code.slice(0, 4).toLowerCase()}-${host.code.slice(4)}`);
    assert.equal(await field.inputValue(), host.code);
    await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
    const consent = host.page.locator('[data-screen="consent"]');
    await consent.waitFor({ timeout: 30_000 });
    assert.match(await consent.textContent(), new RegExp(viewer.code));
    await consent.getByRole('button', { name: 'Kabul Et' }).click();
    await waitViewerConnected();
    await host.page.locator('[data-screen="host-view"]').waitFor({ timeout: 30_000 });
  }

  async function waitForCanvasColour(px, py, colour, what) {
    await waitFor(
      what,
      async () => {
        const pixel = await canvasPixel(viewer.page, px, py);
        return pixel && near(pixel, colour);
      },
      20_000,
    );
  }

  async function bothHome() {
    await viewer.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
    await host.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
  }

  async function typeCodeAndConnect(code) {
    const field = viewer.page.locator('[data-testid="code-field"]');
    await field.fill('');
    await field.pressSequentially(`${code.slice(0, 4).toLowerCase()} ${code.slice(4)}`);
    await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
  }

  // The viewer's notice: its text, then closed with "Tamam".
  async function noticeText(screenshotName) {
    const notice = viewer.page.locator('[data-dialog="modal"]');
    await notice.waitFor({ timeout: 20_000 });
    const text = await notice.locator('.dialog-message').textContent();
    if (screenshotName) await screenshot(viewer.page, screenshotName);
    await notice.getByRole('button', { name: 'Tamam' }).click();
    await notice.waitFor({ state: 'detached', timeout: 5_000 });
    return text;
  }

  test('both windows declare their language as Turkish and keep translation off', async () => {
    for (const side of [host, viewer]) {
      const page = await side.page.evaluate(() => ({
        lang: document.documentElement.lang,
        translate: document.documentElement.getAttribute('translate'),
        google: document.querySelector('meta[name="google"]')?.getAttribute('content'),
      }));
      assert.deepEqual(page, { lang: 'tr', translate: 'no', google: 'notranslate' }, side.name);
    }
  });

  test("the viewer's own code is refused at once, without a request", async () => {
    await typeCodeAndConnect(viewer.code);
    assert.equal(await noticeText(), ownCodeRefused);
    assert.equal(await viewer.page.locator('[data-screen="connecting"]').count(), 0);
    assert.equal(await viewer.page.locator('[data-screen="consent"]').count(), 0);
    assert.ok(!(await viewer.log()).some((line) => line.startsWith('Offer gonderildi')), 'no offer went out');
  });

  test('the viewer waits for the host, and is told when the host refuses', async () => {
    await typeCodeAndConnect(host.code);
    const phase = viewer.page.locator('[data-screen="connecting"] [data-testid="connect-phase"]');
    await waitFor('the waiting text', async () => (await phase.textContent({ timeout: 1_000 }).catch(() => '')) === waitingForHost, 20_000);
    const consent = host.page.locator('[data-screen="consent"]');
    await consent.waitFor({ timeout: 30_000 });
    // The viewer still waits while the host decides.
    assert.equal(await phase.textContent(), waitingForHost);
    await consent.getByRole('button', { name: 'Reddet' }).click();
    assert.equal(await noticeText('viewer-refused.png'), refusedByHost);
    await bothHome();
    assert.match((await viewer.log()).join('\n'), new RegExp(`Bağlantı isteği reddedildi: ${host.code}`));
  });

  test('the settings dialog hides what lies behind it, in both themes', async () => {
    const { page } = viewer;
    await page.getByRole('button', { name: 'Ayarlar' }).first().click();
    const dialog = page.locator('.settings-dialog');
    await dialog.waitFor({ timeout: 5_000 });
    // The theme's colours only: the corporate look is put on the page for a moment.
    for (const theme of ['futuristic', 'corporate']) {
      const background = await page.evaluate((name) => {
        document.body.classList.remove('theme-futuristic', 'theme-corporate');
        document.body.classList.add(`theme-${name}`);
        return getComputedStyle(document.querySelector('.settings-dialog')).backgroundColor;
      }, theme);
      assert.match(background, /^rgb\(\d+, \d+, \d+\)$/, `${theme}: an opaque background, not ${background}`);
      await screenshot(page, `settings-${theme}.png`);
    }
    await page.evaluate(() => {
      document.body.classList.remove('theme-corporate');
      document.body.classList.add('theme-futuristic');
    });
    await dialog.getByRole('button', { name: 'Kapat' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 5_000 });
  });

  test('the viewer sees the host desktop, and changes arrive as tiles', async () => {
    await connectWithConsent();
    await waitForCanvasColour(100, 100, rootColour, 'the host background on the viewer canvas');
    const size = await viewer.page.evaluate(() => {
      const canvas = document.querySelector('[data-testid="viewer-canvas"]');
      return [canvas.width, canvas.height];
    });
    assert.deepEqual(size, [1600, 1000]);
    const inXev = await canvasPixel(viewer.page, xevWindow.left + 200, xevWindow.top + 150);
    assert.ok(!near(inXev, rootColour), `xev's window is drawn, not the background: ${inXev}`);
    await x(hostDisplay.display, 'xsetroot', ['-solid', hex(changedColour)]);
    await waitForCanvasColour(100, 100, changedColour, 'the changed background on the viewer canvas');
    await waitForCanvasColour(1500, 900, changedColour, 'the changed corner on the viewer canvas');
    const hostLog = (await host.log()).join('\n');
    assert.match(hostLog, /Kabul: [A-Z0-9]{8} \[udp\]/);
  });

  // A pointer position within two pixels of a point of the host's screen.
  const isAt = (at, target) => Math.abs(at.x - target.x) <= 2 && Math.abs(at.y - target.y) <= 2;
  const hostPointerAt = async (target) => isAt(await pointerOn(hostDisplay.display), target);
  // A click on the viewer's picture of a host pixel, then the host pointer there.
  const clickOnHost = async (target) => {
    const point = await pagePointOf(viewer.page, target.x, target.y);
    await viewer.page.mouse.click(point.x, point.y);
    await waitFor('the host pointer at the clicked pixel', () => hostPointerAt(target), 10_000);
  };

  test('a click on the canvas moves the host pointer there, and typed keys reach an X client', async () => {
    await clickOnHost({ x: xevWindow.left + 150, y: xevWindow.top + 100 });
    xev.text = '';
    await viewer.page.keyboard.type('plq');
    await waitFor('the keys in xev', () => ['p', 'l', 'q'].every((k) => xev.text.includes(`keysym 0x${k.charCodeAt(0).toString(16)}, ${k})`)), 10_000);
    const presses = xev.text.match(/KeyPress event/g) ?? [];
    assert.equal(presses.length, 3, xev.text);
  });

  test('clipboard text goes from the viewer to the host and from the host page to the viewer', async () => {
    await copyOn(viewerDisplay.display, 'izleyiciden pano ğüş');
    // xclip serves the text from a child it leaves behind; the paste reads it from there.
    await waitFor('the text on the viewer clipboard', async () => (await pasteOn(viewerDisplay.display)) === 'izleyiciden pano ğüş', 5_000);
    await viewer.page.keyboard.press('Control+v');
    await waitFor('the viewer text on the host clipboard', async () => (await pasteOn(hostDisplay.display)) === 'izleyiciden pano ğüş', 10_000);
    // The desktop host watches no clipboard; a host that sends one (the service peer) is
    // stood in for by sending the message on the host page's channel.
    await host.page.evaluate(() => window.parluneSession.dataChannel.send('clipboard:sunucudan pano'));
    await waitFor('the host text on the viewer clipboard', async () => (await pasteOn(viewerDisplay.display)) === 'sunucudan pano', 10_000);
  });

  // One data-channel message holds 64 KiB at most: a larger copy goes in parts and must
  // arrive whole, and one over the receiver's limit is answered instead of lost.
  test('a 1 MB text goes whole from the viewer to the host and from the host page to the viewer', { timeout: 90_000 }, async () => {
    const fromViewer = longText(1024 * 1024, 'izleyici');
    await copyOn(viewerDisplay.display, fromViewer);
    await waitFor('the text on the viewer clipboard', async () => digestOf(await pasteOn(viewerDisplay.display)) === digestOf(fromViewer), 5_000);
    await viewer.page.keyboard.press('Control+v');
    await waitFor('the whole viewer text on the host clipboard', async () => digestOf(await pasteOn(hostDisplay.display)) === digestOf(fromViewer), 30_000);

    const fromHost = longText(1024 * 1024, 'sunucu');
    const answers = await host.page.evaluateHandle(() => {
      const seen = [];
      window.parluneSession.dataChannel.addEventListener('message', (event) => {
        if (typeof event.data === 'string' && event.data.startsWith('clipboard-refused:')) seen.push(event.data);
      });
      return seen;
    });
    await host.page.evaluate((parts) => parts.forEach((part) => window.parluneSession.dataChannel.send(part)), clipboardParts(41, 'text/plain', fromHost));
    await waitFor('the whole host text on the viewer clipboard', async () => digestOf(await pasteOn(viewerDisplay.display)) === digestOf(fromHost), 30_000);

    // 9 MB announced, over the viewer's 8 MB: the first part is answered with the sizes.
    const oversized = JSON.parse(clipboardParts(42, 'text/plain', 'x'.repeat(9 * 1024 * 1024))[0].slice('clipboard-part:'.length));
    await host.page.evaluate((part) => window.parluneSession.dataChannel.send(`clipboard-part:${part}`), JSON.stringify(oversized));
    const refusal = await waitFor('the viewer\'s refusal', async () => (await answers.evaluate((seen) => seen[0])) ?? null, 10_000);
    assert.deepEqual(JSON.parse(refusal.slice('clipboard-refused:'.length)), { id: 42, reason: 'too-large', size: 9 * 1024 * 1024, limit: 8 * 1024 * 1024 });
    assert.equal(await noticeText(), 'Karşı taraftan gelen pano içeriği alınmadı: 9,0 MB (sınır 8,0 MB)');
    assert.equal(digestOf(await pasteOn(viewerDisplay.display)), digestOf(fromHost), 'the refused copy changed nothing');
  });

  test('a PNG picture goes whole from the viewer to the host and from the host page to the viewer', { timeout: 60_000 }, async () => {
    const png = { type: 'image/png' };
    const fromViewer = noisePng(300, 200, 11);
    await copyOn(viewerDisplay.display, fromViewer, png);
    // Closing the notice took the viewer out of control; a click on the picture gives it back.
    await clickOnHost({ x: xevWindow.left + 150, y: xevWindow.top + 100 });
    await viewer.page.keyboard.press('Control+v');
    await waitFor('the viewer picture on the host clipboard', async () => digestOf(await pasteOn(hostDisplay.display, png)) === digestOf(fromViewer), 30_000);

    const fromHost = noisePng(200, 300, 12);
    await host.page.evaluate((parts) => parts.forEach((part) => window.parluneSession.dataChannel.send(part)), clipboardParts(43, 'image/png', fromHost));
    await waitFor('the host picture on the viewer clipboard', async () => digestOf(await pasteOn(viewerDisplay.display, png)) === digestOf(fromHost), 30_000);
  });

  test('while the viewer only watches, its clicks do not reach the host; afterwards they do', async () => {
    const viewOnly = viewer.page.getByRole('button', { name: 'Sadece izle', exact: true });
    const target = { x: 400, y: 300 };
    const point = await pagePointOf(viewer.page, target.x, target.y);
    await viewOnly.click();
    assert.equal(await viewOnly.getAttribute('aria-pressed'), 'true');
    const before = await pointerOn(hostDisplay.display);
    assert.ok(!isAt(before, target), `the host pointer starts away from the target: ${JSON.stringify(before)}`);
    // The switch took the focus: the first click gives the picture its control back, the
    // second is one the host would get.
    await viewer.page.mouse.click(point.x, point.y);
    await viewer.page.mouse.click(point.x, point.y);
    await viewer.page.mouse.move(point.x + 20, point.y + 20);
    await new Promise((resolve) => setTimeout(resolve, 1_500));
    assert.deepEqual(await pointerOn(hostDisplay.display), before, 'the host pointer did not move while only watching');
    await viewOnly.click();
    assert.equal(await viewOnly.getAttribute('aria-pressed'), 'false');
    await viewer.page.mouse.click(point.x, point.y);
    await viewer.page.mouse.click(point.x, point.y);
    await waitFor('the host pointer at the clicked pixel', () => hostPointerAt(target), 10_000);
  });

  test('keys from the special keys menu reach an X client on the host, pressed and released', async () => {
    // The pointer over xev's window gives it the host's keyboard.
    await clickOnHost({ x: xevWindow.left + 150, y: xevWindow.top + 100 });
    // The menu is worked from the keyboard: the mouse moving to the control bar would take
    // the host pointer out of xev's window, and with no window manager the host's keyboard
    // goes where its pointer is.
    const opener = viewer.page.getByRole('button', { name: 'Özel tuşlar', exact: true });
    for (const [item, keysym] of [
      ['PrintScreen', 'Print'],
      ['Super', 'Super_L'],
    ]) {
      xev.text = '';
      await opener.press('Enter');
      assert.equal(await opener.getAttribute('aria-expanded'), 'true');
      await viewer.page.getByRole('menuitem', { name: item, exact: true }).press('Enter');
      const reported = () => xev.text.match(new RegExp(`keysym 0x[0-9a-f]+, ${keysym}\\)`, 'g')) ?? [];
      await waitFor(`${keysym} pressed and released in xev`, () => reported().length === 2, 10_000);
      assert.match(xev.text, /KeyPress event[\s\S]*KeyRelease event/, xev.text);
    }
  });

  test('the viewer shows its connection figures, with the direct path of this session', async () => {
    const figure = (name) => viewer.page.locator(`[data-testid="quality-${name}"]`).textContent();
    const expected = { rtt: /^\d+ ms$/, bitrate: /^\d+ kbit\/s$/, fps: /^\d+ fps$/ };
    const shown = {};
    await waitFor(
      'numbers for round-trip time, bit rate and frame rate',
      async () => {
        for (const name of Object.keys(expected)) shown[name] = await figure(name);
        return Object.entries(expected).every(([name, pattern]) => pattern.test(shown[name]));
      },
      10_000,
    ).catch((error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify(shown)}`);
    });
    assert.equal(await figure('path'), 'Doğrudan');
  });

  test('the viewer disconnects: both return home and list each other as recent', async () => {
    await viewer.page.getByRole('button', { name: 'Kes', exact: true }).click();
    await bothHome();
    await viewer.page.locator(`[data-list="recent"] [data-device="${host.code}"]`).waitFor({ timeout: 10_000 });
    await host.page.locator(`[data-list="recent"] [data-device="${viewer.code}"]`).waitFor({ timeout: 10_000 });
  });

  test('the host disconnects: both return home', async () => {
    await viewer.page.locator(`[data-list="recent"] [data-device="${host.code}"]`).getByRole('button', { name: 'Seç' }).click();
    await connectWithConsent();
    await host.page.getByRole('button', { name: 'Bağlantıyı Kes' }).click();
    await bothHome();
  });

  test('with a stored password the viewer is asked for it, refused when wrong and let in when right', async (t) => {
    const stored = await host.page.evaluate(() =>
      window.parlune.call('SetServicePassword', 'e2e-gizli').then(
        (result) => result,
        (error) => `error: ${error.message}`,
      ),
    );
    assert.equal(stored, '', `the password was not stored: ${stored}`);
    try {
      await viewer.page.locator('[data-testid="code-field"]').fill(host.code);
      await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
      const dialog = viewer.page.locator('[data-screen="password"]');
      await dialog.waitFor({ timeout: 30_000 });
      assert.equal(await dialog.locator('.password-message').textContent(), 'Bu uzak servise bağlanmak için şifre girmelisiniz:');
      await dialog.locator('input').fill('yanlis');
      await dialog.getByRole('button', { name: 'Bağlan' }).click();
      await waitFor('the wrong-password text', async () => (await dialog.locator('.password-message').textContent().catch(() => '')) === 'Geçersiz şifre! Lütfen tekrar deneyin:', 30_000);
      await dialog.locator('input').fill('e2e-gizli');
      await dialog.locator('input').press('Enter');
      await waitViewerConnected();
      const hostLog = (await host.log()).join('\n');
      assert.match(hostLog, new RegExp(`Şifre doğrulandı: ${viewer.code} baglantisi otomatik onaylaniyor`));
      assert.match(hostLog, new RegExp(`Geçersiz şifre denemesi: ${viewer.code}`));
      assert.equal(await host.page.locator('[data-screen="consent"]').count(), 0);
      await viewer.page.getByRole('button', { name: 'Kes', exact: true }).click();
      await bothHome();
    } finally {
      await host.page.evaluate(() => window.parlune.call('SetServicePassword', ''));
    }
  });

  test('relay only over coturn TCP, after a UDP attempt that cannot connect', { timeout: 120_000 }, async () => {
    const other = await startTestViewer(server);
    try {
      // UDP offer whose side gathers nothing: it can never connect.
      await other.offer(host.code, 'udp', [], 'relay', true);
      const consent = host.page.locator('[data-screen="consent"]');
      await consent.waitFor({ timeout: 30_000 });
      await consent.getByRole('button', { name: 'Kabul Et' }).click();
      await waitFor(
        'the host giving UDP up',
        async () => (await host.log()).some((line) => line.endsWith(`UDP 15s doldu, TCP fallback manuel beklemeye alindi (${other.code})`)),
        30_000,
      );
      const tcp = [{ urls: [`turn:10.77.0.1:${turn.port}?transport=tcp`], username: turnUser, credential: turnPassword }];
      await other.offer(host.code, 'tcp', tcp, 'relay', true);
      await waitFor('the relayed session', async () => (await other.connectionState()) === 'connected', 30_000);
      assert.equal(await host.page.locator('[data-screen="consent"]').count(), 0, 'no second consent prompt');
      await waitFor(
        'a frame over the relay',
        async () => {
          const received = await other.received();
          return received.some((m) => m.startsWith('meta:')) && received.some((m) => m.startsWith('frame-start:'));
        },
        20_000,
      );
      assert.deepEqual(await other.selectedPair(), { local: 'relay', remote: 'relay' });
      const hostLog = (await host.log()).join('\n');
      assert.match(hostLog, new RegExp(`TCP fallback: UDP iptal, TCP deneniyor \\(${other.code}\\)`));
      assert.match(hostLog, /PC oluşturuluyor \[host\/tcp\]/);
      assert.match(hostLog, /TCP answer gonderildi/);
      await host.page.getByRole('button', { name: 'Bağlantıyı Kes' }).click();
      await host.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
    } finally {
      await other.stop();
    }
  });

  test('no window opened a native dialog', () => {
    assert.deepEqual(nativeDialogs, []);
  });
}
