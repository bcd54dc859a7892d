// See bench/desktop/run. Clocks: the page's Date.now() and this process's are the same
// machine's clock. A change's time is taken just before the X client that makes it is
// started, so the figures include that client's start (a few milliseconds).
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { insidePrivateNetwork, runNodeInPrivateNetwork } from '../../e2e/support/private_network.mjs';
import { makeTempFolder, waitFor } from '../../e2e/support/processes.mjs';
import { startDesktopProgram, startDisplay, startSignalingServer, startTurnServer, x } from '../../e2e/support/session_stack.mjs';

const samples = Number(process.argv[2] ?? 40);

if (!insidePrivateNetwork()) {
  const { code } = await runNodeInPrivateNetwork([fileURLToPath(import.meta.url), String(samples)], 30 * 60_000);
  process.exit(code ?? 1);
}

const colours = [
  [0x20, 0x50, 0xc0],
  [0xe0, 0xa0, 0x20],
];
const probe = { x: 400, y: 300 };
const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Every draw on the viewer's canvas is timestamped with the probe pixel's colour.
async function installObserver(page) {
  await page.evaluate(({ px, py }) => {
    const probe = document.createElement('canvas');
    probe.width = 1;
    probe.height = 1;
    const context = probe.getContext('2d', { willReadFrequently: true });
    window.draws = [];
    window.parluneDrawObserver = (seq, canvas) => {
      context.drawImage(canvas, px, py, 1, 1, 0, 0, 1, 1);
      window.draws.push({ t: Date.now(), rgb: [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)] });
    };
  }, { px: probe.x, py: probe.y });
}

async function measureLatency(viewer, display, count) {
  const latencies = [];
  for (let i = 0; i < count; i++) {
    const colour = colours[(i + 1) % 2];
    await viewer.page.evaluate(() => (window.draws = []));
    const changedAt = Date.now();
    await x(display, 'xsetroot', ['-solid', hex(colour)]);
    const shownAt = await waitFor('the change on the viewer', async () => {
      const draws = await viewer.page.evaluate(() => window.draws);
      const hit = draws.find((d) => d.rgb.every((v, k) => Math.abs(v - colour[k]) <= 40));
      return hit ? hit.t : null;
    }, 10_000);
    latencies.push(shownAt - changedAt);
    await sleep(150 + Math.random() * 150);
  }
  return latencies;
}

// A full-screen picture that moves every frame, drawn by GStreamer on the host desktop.
async function measureFps(viewer, host, display, fps) {
  await host.page.evaluate((value) => window.parluneSession.host.setHostScreenConfig(value, 60), fps);
  const source = spawn(
    'gst-launch-1.0',
    ['-q', 'videotestsrc', 'pattern=smpte', 'horizontal-speed=8', '!', 'video/x-raw,width=1600,height=1000,framerate=60/1', '!', 'ximagesink'],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' },
  );
  try {
    await sleep(3000);
    const start = await viewer.page.evaluate(() => window.draws.length);
    await sleep(5000);
    const end = await viewer.page.evaluate(() => window.draws.length);
    return (end - start) / 5;
  } finally {
    source.kill();
    await sleep(500);
  }
}

const folder = makeTempFolder();
const turn = await startTurnServer(folder.path);
const server = await startSignalingServer(folder.path, turn.port);
const hostDisplay = await startDisplay('1600x1000x24');
const viewerDisplay = await startDisplay('1280x800x24');
await x(hostDisplay.display, 'xsetroot', ['-solid', hex(colours[0])]);
const host = await startDesktopProgram('host', { display: hostDisplay.display, server });
const viewer = await startDesktopProgram('viewer', { display: viewerDisplay.display, server });
try {
  await viewer.page.locator('[data-testid="code-field"]').fill(host.code);
  await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
  await host.page.locator('[data-screen="consent"]').getByRole('button', { name: 'Kabul Et' }).click({ timeout: 30_000 });
  await viewer.page.locator('.viewer-control-mode [data-screen="connected"]').waitFor({ timeout: 30_000 });
  await installObserver(viewer.page);
  const config = await host.page.evaluate(() => window.parluneSession.host.hostScreenConfig);
  await sleep(2000);

  const rows = [];
  const defaults = await measureLatency(viewer, hostDisplay.display, samples);
  rows.push([`default (${config.fps} fps, quality ${config.quality}, full size)`, defaults]);
  await viewer.page.evaluate(() => window.parluneSession.input.setStreamHeight(720));
  await sleep(2000);
  const hd = await measureLatency(viewer, hostDisplay.display, samples);
  rows.push(['720p (same fps and quality)', hd]);
  await viewer.page.evaluate(() => window.parluneSession.input.setStreamHeight(0));

  console.log(`\nDesktop session latency, host change -> viewer draw (ms), ${samples} samples each, 1600x1000 host`);
  console.log('setting'.padEnd(48), 'p50'.padStart(6), 'p95'.padStart(6), 'min'.padStart(6), 'max'.padStart(6));
  for (const [name, values] of rows) {
    console.log(
      name.padEnd(48),
      String(percentile(values, 50)).padStart(6),
      String(percentile(values, 95)).padStart(6),
      String(Math.min(...values)).padStart(6),
      String(Math.max(...values)).padStart(6),
    );
  }
  console.log('target on loopback: p50 < 60 ms, p95 < 120 ms');

  console.log('\nFrames per second the viewer draws, full-screen moving picture (5 s after 3 s warm-up)');
  for (const fps of [15, 30]) {
    const drawn = await measureFps(viewer, host, hostDisplay.display, fps);
    console.log(`host setting ${String(fps).padStart(2)} fps`.padEnd(48), drawn.toFixed(1).padStart(6));
  }
} finally {
  await host.stop();
  await viewer.stop();
  hostDisplay.stop();
  viewerDisplay.stop();
  server.stop();
  turn.stop();
  folder.remove();
}
