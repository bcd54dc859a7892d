// The README's "A session on one machine", word for word: `scripts/run` opens the first
// window on a desktop (Xvfb with openbox), the README's shell lines set up and start the
// second program, and a session between the two windows connects. The only additions are
// DevTools ports, so the test can press the buttons a person would. Runs in a private
// network namespace (see private_network.mjs).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { testsInPrivateNetwork } from '../support/private_network.mjs';
import { freePort, startWindowManager, startXvfb, waitFor } from '../support/processes.mjs';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

await testsInPrivateNetwork('README one-machine session', import.meta.url, defineRecipeTests);

// The shell lines of the README's "A session on one machine" block.
function recipeLines() {
  const readme = readFileSync(join(repository, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('### A session on one machine'));
  const block = section.match(/```sh\n([\s\S]*?)```/);
  assert.ok(block, 'the README has the one-machine block');
  return block[1];
}

function background(command, args, env) {
  const child = spawn(command, args, { cwd: repository, env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((r) => child.on('exit', r));
  return { child, exited, output: () => output };
}

async function windowPage(port, name) {
  await waitFor(`${name}'s DevTools port`, async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, 60_000);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await waitFor(`${name}'s window`, () =>
    browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')),
  );
  const code = await waitFor(`${name}'s device code`, async () => {
    const text = ((await page.textContent('[data-testid="own-code"]').catch(() => '')) ?? '').trim();
    return /^[A-Z0-9]{8}$/.test(text) ? text : null;
  }, 60_000);
  return { browser, page, code };
}

function defineRecipeTests() {
  let desktop;
  let windowManager;
  let first;
  let second;
  const sides = [];

  before(async () => {
    rmSync('/tmp/second', { recursive: true, force: true });
    desktop = await startXvfb('1600x1000x24');
    windowManager = await startWindowManager(desktop.display);
  });

  after(async () => {
    for (const side of sides) {
      await side.page.close().catch(() => {});
      await side.browser.close().catch(() => {});
    }
    for (const program of [second, first]) {
      if (!program) continue;
      const ended = await Promise.race([program.exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 15_000))]);
      if (!ended) process.kill(-program.child.pid, 'SIGTERM');
    }
    windowManager?.stop();
    desktop?.stop();
    rmSync('/tmp/second', { recursive: true, force: true });
  });

  test('two windows of the README recipe hold a session', { timeout: 400_000 }, async () => {
    const env = { ...process.env, DISPLAY: desktop.display };
    for (const name of Object.keys(env)) if (name.startsWith('NODE_TEST') || name.startsWith('PARLUNE_E2E')) delete env[name];
    const firstPort = await freePort();
    first = background(join(repository, 'scripts/run'), [], { ...env, PARLUNE_DEVTOOLS_PORT: String(firstPort) });
    const one = await windowPage(firstPort, 'the first window').catch((error) => {
      throw new Error(`${error.message}\n${first.output().slice(-3000)}`);
    });
    sides.push(one);
    const secondPort = await freePort();
    second = background('bash', ['-euo', 'pipefail', '-c', recipeLines()], { ...env, PARLUNE_DEVTOOLS_PORT: String(secondPort) });
    const two = await windowPage(secondPort, 'the second window').catch((error) => {
      throw new Error(`${error.message}\n${second.output().slice(-3000)}`);
    });
    sides.push(two);
    assert.notEqual(one.code, two.code, 'the two installations have codes of their own');

    await two.page.locator('[data-testid="code-field"]').fill(one.code);
    await two.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
    const consent = one.page.locator('[data-screen="consent"]');
    await consent.waitFor({ timeout: 30_000 });
    await consent.getByRole('button', { name: 'Kabul Et' }).click();
    await two.page.locator('.viewer-control-mode [data-screen="connected"]').waitFor({ timeout: 30_000 });
    await two.page.getByRole('button', { name: 'Kes', exact: true }).click();
    await two.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
    await one.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
  });
}
