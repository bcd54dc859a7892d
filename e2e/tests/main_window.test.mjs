// The real program with its real window (headless Chromium), attached over DevTools.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { freePort, makeTempFolder, startParlune, startXvfb, waitFor, withTimeout } from '../support/processes.mjs';

let xvfb;
let folder;
let parlune;
let browser;
let page;

before(async () => {
  xvfb = await startXvfb();
  folder = makeTempFolder();
  const devtoolsPort = await freePort();
  parlune = startParlune(folder.path, { display: xvfb.display, devtoolsPort });
  await waitFor('the DevTools port', async () => (await fetch(`http://127.0.0.1:${devtoolsPort}/json/version`)).ok);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${devtoolsPort}`);
  page = await waitFor('the main window page', () =>
    browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')),
  );
});

after(async () => {
  await browser?.close().catch(() => {});
  parlune?.kill();
  xvfb?.stop();
  folder?.remove();
});

test('the main window shows the page titled Parlune with the futuristic theme', async () => {
  await waitFor('the title', async () => (await page.title()) === 'Parlune');
  await page.waitForSelector('[data-window="main"]');
  assert.equal(await page.evaluate(() => document.body.classList.contains('theme-futuristic')), true);
  const logo = await page.getAttribute('[data-window="main"] img', 'src');
  assert.match(logo, /logo-light/);
});

test('the page calls Greet over the bridge', async () => {
  const greeting = await page.evaluate(() => window.parlune.call('Greet', 'Ali'));
  assert.equal(greeting, 'Merhaba Ali! Parlune hazir.');
  const failure = await page.evaluate(() =>
    window.parlune.call('Greet').then(
      () => 'resolved',
      (error) => error.message,
    ),
  );
  assert.equal(failure, 'Greet: missing argument 1');
});

test('another client without the window cookie is refused', async () => {
  const origin = new URL(page.url()).origin;
  const response = await fetch(`${origin}/`);
  assert.equal(response.status, 403);
  assert.equal(response.headers.get('access-control-allow-origin'), null);
});

test('closing the window ends the program after its shutdown', async () => {
  await page.close();
  const { code } = await withTimeout(parlune.exited, 20000, 'the program to end');
  assert.equal(code, 0, parlune.output());
  assert.match(parlune.output(), /\[Window\] window closed, shutting down/);
  assert.match(parlune.output(), /\[Window\] shutdown complete/);
});
