// See bench/desktop/run. Clocks: the pages' Date.now() and this process's are the same
// machine's clock. A change's time is taken when its picture is handed to GStreamer, so
// the figures include GStreamer putting it on the window (about a millisecond).
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { insidePrivateNetwork, runNodeInPrivateNetwork } from '../../e2e/support/private_network.mjs';
import { makeTempFolder, startXvfb, waitFor } from '../../e2e/support/processes.mjs';
import { startDesktopProgram, startSignalingServer, startTurnServer, x } from '../../e2e/support/session_stack.mjs';

const samples = Number(process.argv[2] ?? 40);

if (!insidePrivateNetwork()) {
  const { code } = await runNodeInPrivateNetwork([fileURLToPath(import.meta.url), String(samples)], 30 * 60_000);
  process.exit(code ?? 1);
}

const background = [0x20, 0x50, 0xc0];
const colours = [
  [0xe0, 0x30, 0x30],
  [0x30, 0xd0, 0x60],
];
const patchSize = 100;
const patchBytes = patchSize * patchSize * 3;
const probe = { x: 50, y: 50 };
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

// The host page notes when each frame reaches it from the backend, which splits the
// latency into the backend's part (capture, detection, encoding, event) and the rest
// (relay, channel, decode, draw).
async function installRelayClock(page) {
  await page.evaluate(() => {
    const relay = window.parluneSession.host;
    const original = relay.relayFrame.bind(relay);
    window.relayed = [];
    relay.relayFrame = (frame) => {
      window.relayed.push(Date.now());
      original(frame);
    };
  });
}

// A 100x100 window at the top left of the host desktop shows whatever picture this
// process writes to GStreamer's input; each sample paints it another colour, a change of
// one tile at a known time.
function startPatch(display) {
  const sink = spawn(
    'gst-launch-1.0',
    ['-q', 'fdsrc', 'fd=0', `blocksize=${patchBytes}`, '!', 'rawvideoparse', `width=${patchSize}`, `height=${patchSize}`, 'format=rgb', 'framerate=0/1', '!', 'videoconvert', '!', 'ximagesink', 'sync=false'],
    { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'] },
  );
  return {
    paint(rgb) {
      const picture = Buffer.alloc(patchBytes);
      for (let i = 0; i < patchBytes; i += 3) picture.set(rgb, i);
      sink.stdin.write(picture);
    },
    stop: () => sink.kill(),
  };
}

async function measureLatency(viewer, host, patch, count) {
  const results = [];
  for (let i = 0; i < count; i++) {
    const expected = colours[i % 2];
    await viewer.page.evaluate(() => (window.draws = []));
    await host.page.evaluate(() => (window.relayed = []));
    const changedAt = Date.now();
    patch.paint(expected);
    let seen = [];
    const shownAt = await waitFor('the change on the viewer', async () => {
      seen = await viewer.page.evaluate(() => window.draws);
      const hit = seen.find((d) => d.rgb.every((v, k) => Math.abs(v - expected[k]) <= 40));
      return hit ? hit.t : null;
    }, 10_000).catch((error) => {
      throw new Error(`${error.message}; expected ${expected}, drawn ${JSON.stringify(seen.slice(-3))}`);
    });
    const relayedAt = (await host.page.evaluate(() => window.relayed))[0] ?? shownAt;
    results.push({ total: shownAt - changedAt, backend: relayedAt - changedAt });
    await sleep(150 + Math.random() * 150);
  }
  return results;
}

// Resident memory of a process and all its descendants (the viewer program, its browser
// and the browser's renderers), in MB.
function treeRssMB(rootPid) {
  const parents = new Map();
  const rss = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      rss.set(Number(entry), Number(fields[21]) * 4096);
    } catch {
      // the process ended meanwhile
    }
  }
  let total = 0;
  for (const [pid, bytes] of rss) {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) {
      if (p === rootPid) {
        total += bytes;
        break;
      }
    }
  }
  return total / 1048576;
}

// A full-screen picture that moves every frame, drawn by GStreamer on the host desktop.
// Frames drawn are counted by the viewer page's draw observer (a frame that arrived but
// was dropped or merged into a later one is not drawn); frames received and sent are the
// pages' own one-second statistics.
async function measureFps(viewer, host, display, fps) {
  await host.page.evaluate((value) => window.parluneSession.host.setHostScreenConfig(value, 60), fps);
  const source = spawn(
    'gst-launch-1.0',
    ['-q', 'videotestsrc', 'pattern=smpte', 'horizontal-speed=8', '!', 'video/x-raw,width=1600,height=1000,framerate=30/1', '!', 'ximagesink'],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' },
  );
  try {
    await sleep(3000);
    const seconds = 5;
    const received = [];
    const sent = [];
    const memoryBefore = treeRssMB(viewer.program.child.pid);
    await viewer.page.evaluate(() => (window.draws = []));
    const startedAt = Date.now();
    for (let i = 0; i < seconds; i++) {
      await sleep(1000);
      received.push(await viewer.page.evaluate(() => window.parluneSession.stats.fps));
      sent.push(await host.page.evaluate(() => window.parluneSession.stats.fps));
    }
    const drawn = await viewer.page.evaluate(() => window.draws.length);
    const memoryAfter = treeRssMB(viewer.program.child.pid);
    const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
    return {
      drawn: (drawn * 1000) / (Date.now() - startedAt),
      received: mean(received),
      sent: mean(sent),
      rssBeforeMB: memoryBefore,
      rssGrowthMB: memoryAfter - memoryBefore,
    };
  } finally {
    source.kill();
    await sleep(1000);
  }
}

const folder = makeTempFolder();
const turn = await startTurnServer(folder.path);
const server = await startSignalingServer(folder.path, turn.port);
const hostDisplay = await startXvfb('1600x1000x24');
const viewerDisplay = await startXvfb('1280x800x24');
await x(hostDisplay.display, 'xsetroot', ['-solid', hex(background)]);
const patch = startPatch(hostDisplay.display);
patch.paint(colours[1]);
const host = await startDesktopProgram('host', { display: hostDisplay.display, server });
const viewer = await startDesktopProgram('viewer', { display: viewerDisplay.display, server });
try {
  await viewer.page.locator('[data-testid="code-field"]').fill(host.code);
  await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
  await host.page.locator('[data-screen="consent"]').getByRole('button', { name: 'Kabul Et' }).click({ timeout: 30_000 });
  await viewer.page.locator('.viewer-control-mode [data-screen="connected"]').waitFor({ timeout: 30_000 });
  await installObserver(viewer.page);
  await installRelayClock(host.page);
  const config = await host.page.evaluate(() => window.parluneSession.host.hostScreenConfig);
  await sleep(2000);

  const rows = [];
  rows.push([`default (${config.fps} fps, quality ${config.quality}, full size)`, await measureLatency(viewer, host, patch, samples)]);
  await viewer.page.evaluate(() => window.parluneSession.input.setStreamHeight(720));
  await sleep(2000);
  rows.push(['720p (same fps and quality)', await measureLatency(viewer, host, patch, samples)]);
  await viewer.page.evaluate(() => window.parluneSession.input.setStreamHeight(0));

  console.log(`\nDesktop session latency, host change -> viewer draw (ms), ${samples} samples each, 1600x1000 host`);
  console.log('one 100x100 patch changes colour; "backend": change -> frame at the host page'.padEnd(60));
  console.log('setting'.padEnd(48), 'p50'.padStart(6), 'p95'.padStart(6), 'min'.padStart(6), 'max'.padStart(6), 'backend p50'.padStart(12));
  for (const [name, results] of rows) {
    const totals = results.map((r) => r.total);
    console.log(
      name.padEnd(48),
      String(percentile(totals, 50)).padStart(6),
      String(percentile(totals, 95)).padStart(6),
      String(Math.min(...totals)).padStart(6),
      String(Math.max(...totals)).padStart(6),
      String(percentile(results.map((r) => r.backend), 50)).padStart(12),
    );
  }
  console.log('target on loopback: p50 < 60 ms, p95 < 120 ms');

  console.log('\nFrames per second for a full-screen moving picture, over 5 s after 3 s of warm-up');
  console.log('setting'.padEnd(48), 'drawn'.padStart(6), 'received'.padStart(9), 'sent'.padStart(6), 'viewer RSS, growth in 5 s'.padStart(26));
  for (const fps of [15, 30]) {
    const figures = await measureFps(viewer, host, hostDisplay.display, fps);
    console.log(
      `host setting ${String(fps).padStart(2)} fps`.padEnd(48),
      figures.drawn.toFixed(1).padStart(6),
      figures.received.toFixed(1).padStart(9),
      figures.sent.toFixed(1).padStart(6),
      `${figures.rssBeforeMB.toFixed(0)} MB, ${figures.rssGrowthMB >= 0 ? '+' : ''}${figures.rssGrowthMB.toFixed(0)} MB`.padStart(26),
    );
  }
} finally {
  await host.stop();
  await viewer.stop();
  patch.stop();
  hostDisplay.stop();
  viewerDisplay.stop();
  server.stop();
  turn.stop();
  folder.remove();
}
