// Every window kind started as the real program: what each shows, how it reacts to its
// owner, and screenshots of each in both themes (e2e/artifacts/).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTempFolder, startXvfb, waitFor, withTimeout } from '../support/processes.mjs';
import { chooseTrayMenuItem, clickTrayIcon, startFakeTrayHost, startSessionBus, trayMenu, xWindow } from '../support/tray_host.mjs';
import {
  overflowingElements,
  rewriteReplies,
  screenshot,
  startFakeOwner,
  startLoopbackServer,
  startWindow,
} from '../support/window_kinds.mjs';

let xvfb;
let scratch;
let server;

before(async () => {
  xvfb = await startXvfb();
  scratch = makeTempFolder();
  server = await startLoopbackServer(scratch.path, { appVersion: '1.0.0' });
});

after(() => {
  server?.stop();
  xvfb?.stop();
  scratch?.remove();
});

const text = (page, selector = 'body') => page.textContent(selector).then((t) => t ?? '');

// The corporate look for windows that do not load the stored theme (the widgets).
const forceTheme = (page, theme) =>
  page.evaluate((t) => {
    document.body.classList.remove('theme-futuristic', 'theme-corporate');
    document.body.classList.add(`theme-${t}`);
  }, theme);

describe('main window', () => {
  let main;
  before(async () => {
    main = await startWindow('main', { display: xvfb.display, args: ['--no-elevation'], dotenv: server.dotenv });
    await main.page.waitForSelector('[data-window="main"]');
    await waitFor('the device code', async () => /^[A-Z0-9]{8}$/.test((await text(main.page, '[data-testid="own-code"]')).trim()), 30000);
  });
  after(() => main?.stop());

  test('futuristic home screen, and no layout break from 980x680 to 1920x1080', async () => {
    const { page } = main;
    assert.equal(await page.evaluate(() => document.body.className), 'theme-futuristic');
    for (const size of [
      { width: 980, height: 680 },
      { width: 1920, height: 1080 },
      { width: 1180, height: 760 },
    ]) {
      await page.setViewportSize(size);
      assert.deepEqual(await overflowingElements(page), [], `at ${size.width}x${size.height}`);
      await screenshot(page, `main-futuristic-${size.width}x${size.height}`);
    }
    const body = await text(page);
    for (const quoted of ['Cihazınız', 'Uzak Cihaza Bağlan', 'Son Oturumlar', 'Kayıtlı Cihazlar', 'parlune v1.0.0 - Enterprise']) {
      assert.ok(body.includes(quoted), quoted);
    }
    await screenshot(page, 'main-futuristic', { width: 1180, height: 760 });
  });

  test('Tab reaches every control of the home screen, with a visible focus mark', async () => {
    const { page } = main;
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.fill('[data-testid="code-field"]', 'ABCD2345');
    const describe = (element) => `${element.tagName} ${element.textContent || element.getAttribute('aria-label') || element.getAttribute('placeholder')}`;
    const controls = await page.$$eval(
      'button:not([disabled]), input:not([disabled]), select:not([disabled])',
      (nodes, describeSource) => {
        const name = new Function(`return ${describeSource}`)();
        return nodes.filter((n) => n.offsetParent !== null).map(name);
      },
      describe.toString(),
    );
    await page.evaluate(() => document.activeElement?.blur());
    const reached = new Set();
    const unmarked = new Set();
    for (let i = 0; i < controls.length + 3; i++) {
      await page.keyboard.press('Tab');
      const [name, outline] = await page.evaluate((describeSource) => {
        const name = new Function(`return ${describeSource}`)();
        const element = document.activeElement;
        return [name(element), getComputedStyle(element).outlineStyle];
      }, describe.toString());
      reached.add(name);
      if (controls.includes(name) && outline === 'none') unmarked.add(name);
    }
    assert.deepEqual(controls.filter((c) => !reached.has(c)), []);
    assert.deepEqual([...unmarked], [], 'every focused control shows its focus');
    await page.fill('[data-testid="code-field"]', '');
  });

  test('the settings dialog is reached by keyboard and shows its four tabs', async () => {
    const { page } = main;
    await page.focus('button[aria-label="Ayarlar"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="dialog"]');
    const tabs = await page.$$eval('[role="tab"]', (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(tabs, ['Ses', 'Tema', 'Şifre', 'Güncelleme']);
    // The device lists come from the audio layer: both start with "Default".
    const outputs = await page.$$eval('[data-picker="output"] option', (nodes) => nodes.map((n) => n.textContent));
    assert.equal(outputs[0], 'Default');
    await screenshot(page, 'main-futuristic-settings-audio');
    for (const [tab, file] of [
      ['Tema', 'theme'],
      ['Şifre', 'security'],
      ['Güncelleme', 'updates'],
    ]) {
      await page.click(`[role="tab"]:text-is("${tab}")`);
      await screenshot(page, `main-futuristic-settings-${file}`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.$('[role="dialog"]'), null);
  });

  test('choosing the corporate theme switches the home screen and is kept', async () => {
    const { page } = main;
    await page.click('button[aria-label="Ayarlar"]');
    await page.click('[role="tab"]:text-is("Tema")');
    await page.click('.theme-card:has-text("Corporate")');
    await page.waitForSelector('[data-layout="corporate"]');
    assert.equal(await page.evaluate(() => document.body.className), 'theme-corporate');
    await screenshot(page, 'main-corporate-settings-theme');
    await page.click('[role="tab"]:text-is("Ses")');
    await screenshot(page, 'main-corporate-settings-audio');
    await page.click('button[aria-label="Kapat"]');
    assert.equal(await page.evaluate(() => window.parlune.call('GetThemeSettings')), 'corporate');
    await page.reload();
    await page.waitForSelector('[data-layout="corporate"]');
    const body = await text(page);
    assert.ok(body.includes('parlune v1.0.0 · Enterprise'));
    assert.ok(body.includes('Henüz kayıtlı cihaz bulunmuyor.'));
    for (const size of [
      { width: 980, height: 680 },
      { width: 1920, height: 1080 },
    ]) {
      await page.setViewportSize(size);
      assert.deepEqual(await overflowingElements(page), [], `at ${size.width}x${size.height}`);
      await screenshot(page, `main-corporate-${size.width}x${size.height}`);
    }
    await screenshot(page, 'main-corporate', { width: 1180, height: 760 });
  });

  test('a saved device shows in both lists under its name and can be deleted', async () => {
    const { page } = main;
    await page.evaluate(() => window.parlune.call('SaveDevice', 'ABCD2345', 'Ofis bilgisayarı'));
    await page.waitForSelector('[data-list="saved"] [data-device="ABCD2345"]');
    assert.match(await text(page, '[data-list="saved"]'), /Ofis bilgisayarı.*ABCD2345.*Son bağlantı: Henuz bağlanmadı/);
    await screenshot(page, 'main-corporate-saved');
    await page.click('[data-list="saved"] button[aria-label="Ofis bilgisayarı sil"]');
    await page.waitForSelector('[data-list="saved"] [data-device="ABCD2345"]', { state: 'detached' });
    await page.evaluate(() => window.parlune.call('SaveThemeSettings', 'futuristic'));
  });
});

// The session screens with the session state the backend would report during a session
// (the state answers are rewritten; everything else is the real program).
describe('main window session screens', () => {
  let main;
  let reported;
  before(async () => {
    main = await startWindow('session screens', { display: xvfb.display, args: ['--no-elevation'], dotenv: server.dotenv });
    await main.page.waitForSelector('[data-window="main"]');
    await rewriteReplies(main.page, { GetState: (state) => ({ ...state, ...reported }) });
  });
  after(() => main?.stop());

  for (const theme of ['futuristic', 'corporate']) {
    test(`connecting, consent and host screens, ${theme}`, async () => {
      const { page } = main;
      await page.evaluate((t) => window.parlune.call('SaveThemeSettings', t), theme);
      reported = { status: 'connecting', peerId: 'VIEW2345', role: 'host' };
      await page.reload();
      await page.waitForSelector('[data-screen="connecting"]');
      const chips = await page.$$eval('.chips .chip', (nodes) => nodes.map((n) => n.textContent));
      assert.deepEqual(chips, ['Gathering: -', 'ICE: -', 'PC: -']);
      await screenshot(page, `main-${theme}-connecting`, { width: 1180, height: 760 });
      await page.evaluate(() =>
        window.parluneSession.host.handleIncomingOffer({
          from: 'VIEW2345',
          payload: { mode: 'udp', requireConsent: true, description: { type: 'offer', sdp: 'v=0' } },
        }),
      );
      await page.waitForSelector('[data-screen="consent"]');
      await screenshot(page, `main-${theme}-consent`);
      await page.click('button:text-is("Reddet")');
      reported = { status: 'connected', connected: true, peerId: 'VIEW2345', role: 'host' };
      await page.reload();
      await page.waitForSelector('[data-screen="host-view"]');
      await page.click('button:text-is("Ayar")');
      await page.click('.connected-bar button:text-is("Log")');
      await screenshot(page, `main-${theme}-host`);
      assert.deepEqual(await overflowingElements(page), []);
    });
  }
});

describe('widget of a desktop session', () => {
  test('shows its session and closes itself when the owner names another peer', async () => {
    const owner = await startFakeOwner({ myId: 'MINE2345', connected: true, status: 'connected', peerId: 'ABCD2345', role: 'host' });
    const widget = await startWindow('widget', {
      display: xvfb.display,
      args: ['--widget', '--widget-control-socket', owner.socket, '--widget-peer', 'ABCD2345', '--widget-role', 'host'],
    });
    try {
      const { page } = widget;
      await page.waitForSelector('[data-window="widget"]');
      assert.match(await text(page), /Active Session.*ABCD2345/);
      assert.ok(await page.$('[aria-label="Widget controls"] button[title="Sesi Aç"]'));
      await waitFor('a state poll', () => owner.requests.some((r) => r.url === '/widget/state'));
      await screenshot(page, 'widget-futuristic', { width: 500, height: 78 });
      await forceTheme(page, 'corporate');
      await screenshot(page, 'widget-corporate');
      assert.equal(widget.program.child.exitCode, null, 'the widget stays while its peer is connected');
      owner.state = { ...owner.state, peerId: 'OTHER234' };
      const { code } = await withTimeout(widget.program.exited, 5000, 'the widget to close itself');
      assert.equal(code, 0, widget.program.output());
    } finally {
      await widget.stop();
      await owner.close();
    }
  });
});

describe('service widget', () => {
  test('shows the service session and closes itself when the service goes idle', async () => {
    // The offer is collected from the owner, never given on the command line.
    const payload = JSON.stringify({ mode: 'udp', description: { type: 'offer', sdp: 'v=0\r\n' } });
    const owner = await startFakeOwner(
      { myId: 'MINE2345', connected: false, status: 'connecting', peerId: 'VIEW2345', role: 'host' },
      { offer: payload },
    );
    const widget = await startWindow('service widget', {
      display: xvfb.display,
      dotenv: server.dotenv,
      args: [
        '--widget', '--widget-control-socket', owner.socket, '--widget-peer', 'VIEW2345', '--widget-role', 'host',
        '--widget-offer-from', 'VIEW2345',
      ],
    });
    try {
      const { page } = widget;
      await page.waitForSelector('[data-window="serviceWidget"]');
      assert.match(await text(page), /Service Session.*VIEW2345/);
      assert.ok(await page.$('button:text-is("Baglantiyi kes")'));
      await screenshot(page, 'service-widget-futuristic', { width: 420, height: 176 });
      await forceTheme(page, 'corporate');
      await screenshot(page, 'service-widget-corporate');
      owner.state = { myId: 'MINE2345', connected: false, status: 'idle' };
      const { code } = await withTimeout(widget.program.exited, 5000, 'the service widget to close itself');
      assert.equal(code, 0, widget.program.output());
    } finally {
      await widget.stop();
      await owner.close();
    }
  });
});

// The tray companion against a private session bus and a stand-in tray host: busctl
// plays the panel that clicks the icon and opens its menu; the window is the real browser
// window on the X server (not headless), so that hiding and placing it can be seen.
describe('tray control window', () => {
  const title = 'Parlune Servis Kontrol';
  // Xvfb's screen (startXvfb) without a window manager: the work area is the whole screen.
  const bottomRight = { x: 1600 - 280 - 12, y: 1000 - 265 - 12, width: 280, height: 265 };
  let bus;
  let host;
  let owner;
  let tray;
  let service;

  before(async () => {
    bus = await startSessionBus(scratch.path);
    host = await startFakeTrayHost(bus);
    owner = await startFakeOwner({ myId: 'MINE2345', connected: true, status: 'connected', peerId: 'VIEW2345', role: 'host' });
  });
  after(async () => {
    await tray?.stop();
    await owner?.close();
    await host?.stop();
    await bus?.stop();
  });

  test('the icon registers, and its click shows the window at the bottom right of the work area', async () => {
    tray = await startWindow('tray', {
      display: xvfb.display,
      dotenv: server.dotenv,
      env: { ...bus.env, PARLUNE_BROWSER_HEADLESS: '0' },
      args: ['--tray', '--widget', '--widget-control-socket', owner.socket, '--widget-role', 'host'],
      afterStart: async (program) => {
        service = await waitFor('the icon to register with the tray host', () => host.items().find((item) => item.includes(`-${program.child.pid}-`)));
        // Hidden until the icon is clicked: no browser, no window.
        await new Promise((r) => setTimeout(r, 1000));
        assert.equal(await xWindow(xvfb.display, title), null, program.output());
        await clickTrayIcon(bus, service);
      },
    });
    const { page } = tray;
    await page.waitForSelector('[data-window="tray"]');
    await waitFor('the window in its place', async () => {
      const window = await xWindow(xvfb.display, title);
      return window?.viewable && window.x === bottomRight.x && window.y === bottomRight.y;
    }, 10000).catch(() => {});
    assert.deepEqual(await xWindow(xvfb.display, title), { viewable: true, ...bottomRight });
    // The page gets the whole window: no browser bar above it.
    assert.deepEqual(await page.evaluate(() => [window.innerWidth, window.innerHeight]), [280, 265]);
    await waitFor('the connected badge', async () => (await text(page, '[data-testid="tray-badge"]')) === 'Bağlantı Aktif');
    assert.match(await text(page), /Bağlı:\s*VIEW2345/);
    assert.ok(await page.$('button:text-is("Bağlantıyı Kes")'));
  });

  test('saves the password, in both themes', async () => {
    const { page } = tray;
    await page.fill('input[type="password"]', 'gizli-1234');
    await page.click('button:text-is("Kaydet")');
    await page.waitForSelector('button:text-is("Ok")');
    assert.equal(await page.evaluate(() => window.parlune.call('GetServicePassword')), 'gizli-1234');
    await screenshot(page, 'tray-futuristic');
    await page.evaluate(() => window.parlune.call('SaveThemeSettings', 'corporate'));
    await page.reload();
    await page.waitForSelector('[data-window="tray"]');
    await waitFor('the corporate look', () => page.evaluate(() => document.body.className === 'theme-corporate'));
    assert.equal(await page.inputValue('input[type="password"]'), 'gizli-1234', 'the field starts with the stored password');
    await waitFor('the connected badge', async () => (await text(page, '[data-testid="tray-badge"]')) === 'Bağlantı Aktif');
    await screenshot(page, 'tray-corporate');
    await page.evaluate(() => window.parlune.call('SaveThemeSettings', 'futuristic'));
  });

  test("clicks toggle the window, and the page's own hide leaves the next click to show it", async () => {
    const isViewable = async () => (await xWindow(xvfb.display, title))?.viewable;
    await clickTrayIcon(bus, service);
    await waitFor('the window to hide', async () => !(await isViewable()), 5000);
    await clickTrayIcon(bus, service);
    await waitFor('the window to show again', isViewable, 5000);
    assert.deepEqual(await xWindow(xvfb.display, title), { viewable: true, ...bottomRight });
    await tray.page.evaluate(() => window.parlune.call('HideWindow'));
    await waitFor('the window to hide', async () => !(await isViewable()), 5000);
    await clickTrayIcon(bus, service);
    await waitFor('the window to show again', isViewable, 5000);
  });

  test('the menu lists its items, and its update item switches the update check', async () => {
    const preference = join(tray.folder.path, 'appdata', 'Parlune', 'check-updates.dat');
    assert.deepEqual(await trayMenu(bus, service), [
      [1001, 'Servis Kontrol Panelini Aç', null],
      [1002, 'Servisi Duraklat', null],
      [1003, 'Güncellemeleri kontrol et', 1],
      [100003, '---', null],
      [1004, 'Servisi Kapat', null],
    ]);
    await chooseTrayMenuItem(bus, service, 1003);
    await waitFor('the update check off', async () => (await trayMenu(bus, service))[2][2] === 0, 5000);
    assert.equal(readFileSync(preference, 'utf8').trim(), '0');
    await chooseTrayMenuItem(bus, service, 1003);
    await waitFor('the update check on', async () => (await trayMenu(bus, service))[2][2] === 1, 5000);
    assert.equal(readFileSync(preference, 'utf8').trim(), '1');
  });

  test('sees the service go offline, and "Servisi Kapat" stops the service and ends the program', async () => {
    const { page } = tray;
    owner.down = true;
    await waitFor('the offline badge', async () => (await text(page, '[data-testid="tray-badge"]')) === 'Servis Çevrimdışı', 8000);
    assert.equal(await page.$('button:text-is("Bağlantıyı Kes")'), null);
    owner.state = { myId: 'MINE2345', connected: false, status: 'idle' };
    owner.down = false;
    await chooseTrayMenuItem(bus, service, 1004);
    const { code } = await withTimeout(tray.program.exited, 10000, 'the tray program to end');
    assert.equal(code, 0, tray.program.output());
    assert.ok(owner.requests.some((r) => r.url === '/widget/action' && JSON.parse(r.body).action === 'stop-service'), JSON.stringify(owner.requests));
    assert.equal(await xWindow(xvfb.display, title), null);
  });
});

describe('update window', () => {
  const startUpdateWindow = (versionServer) =>
    startWindow('update', { display: xvfb.display, args: ['--update-check', '--service-update'], dotenv: versionServer.dotenv });

  test('a failed check stays open with its error', async () => {
    const dead = await startLoopbackServer(scratch.path);
    dead.stop();
    const window = await startUpdateWindow(dead);
    try {
      const { page } = window;
      await page.waitForSelector('[data-window="update"][data-state="error"]', { timeout: 20000 });
      const visibleLogo = () => page.locator('img.logo:visible').getAttribute('src');
      assert.match(await text(page), /Parlune Service.*Kontrol tamamlanamadi/);
      await page.waitForTimeout(1600);
      assert.equal(window.program.child.exitCode, null, 'an update window with an error stays open');
      assert.match(await visibleLogo(), /logo-light/);
      await screenshot(page, 'update-error-futuristic', { width: 460, height: 240 });
      await forceTheme(page, 'corporate');
      assert.match(await visibleLogo(), /logo-dark/);
      await screenshot(page, 'update-error-corporate');
    } finally {
      await window.stop();
    }
  });

  test('a newer version is offered with both versions', async (t) => {
    const newer = await startLoopbackServer(scratch.path, { appVersion: '2.0.0' });
    const window = await startUpdateWindow(newer);
    try {
      const { page } = window;
      await page.waitForSelector('[data-window="update"]:not([data-state="checking"])', { timeout: 20000 });
      await page.waitForSelector('[data-state="required"]');
      assert.match(await text(page), /Yeni surum hazir.*1\.0\.0 -> 2\.0\.0.*Guncelle/);
      await screenshot(page, 'update-required-futuristic', { width: 460, height: 240 });
      await forceTheme(page, 'corporate');
      await screenshot(page, 'update-required-corporate');
    } finally {
      await window.stop();
      newer.stop();
    }
  });

  test('an up-to-date check closes the window after 1,200 ms', async (t) => {
    const window = await startUpdateWindow(server);
    try {
      const { page } = window;
      await page.waitForSelector('[data-window="update"]:not([data-state="checking"])', { timeout: 20000 });
      const shownAt = Date.now();
      assert.match(await text(page), /Servis guncel.*Surum 1\.0\.0 kullaniliyor\./);
      await screenshot(page, 'update-current-futuristic', { width: 460, height: 240 });
      const { code } = await withTimeout(window.program.exited, 6000, 'the update window to close itself');
      assert.equal(code, 0);
      assert.ok(Date.now() - shownAt >= 900, 'not before its delay');
    } finally {
      await window.stop();
    }
  });
});
