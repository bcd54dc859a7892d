// The headless demo of scripts/run on a machine without a display: an Xvfb desktop with
// sample content is the host, a second program is the viewer, both in headless browser
// windows; the viewer connects, the host accepts, and a PNG of what the viewer shows is
// saved. Runs in a private network namespace when it can make one (as root), so the
// session's traffic stays on this machine.
//   node scripts/demo/headless_demo.mjs OUTPUT.png
import { spawn } from 'node:child_process';

import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { insidePrivateNetwork, runNodeInPrivateNetwork } from '../../e2e/support/private_network.mjs';
import { makeTempFolder, startXvfb } from '../../e2e/support/processes.mjs';
import { startDesktopProgram, startSignalingServer, startTurnServer, x } from '../../e2e/support/session_stack.mjs';

const output = resolve(process.argv[2] ?? 'parlune-demo-viewer.png');
const canIsolate = process.getuid?.() === 0 && !insidePrivateNetwork();
if (canIsolate) {
  const { code } = await runNodeInPrivateNetwork([fileURLToPath(import.meta.url), output], 5 * 60_000);
  process.exit(code ?? 1);
}
if (!insidePrivateNetwork()) {
  console.error('note: not root, so the demo runs on this machine\'s own network addresses');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const folder = makeTempFolder();
const parts = [];
try {
  const turn = await startTurnServer(folder.path);
  parts.push(() => turn.stop());
  const server = await startSignalingServer(folder.path, turn.port);
  parts.push(() => server.stop());
  const hostDisplay = await startXvfb('1600x1000x24');
  parts.push(() => hostDisplay.stop());
  const viewerDisplay = await startXvfb('1280x800x24');
  parts.push(() => viewerDisplay.stop());
  console.log(`host desktop on Xvfb ${hostDisplay.display}: a blue background with colour bars`);
  await x(hostDisplay.display, 'xsetroot', ['-solid', '#2050c0']);
  const bars = spawn(
    'gst-launch-1.0',
    ['-q', 'videotestsrc', 'pattern=smpte', '!', 'video/x-raw,width=640,height=480,framerate=5/1', '!', 'ximagesink'],
    { env: { ...process.env, DISPLAY: hostDisplay.display }, stdio: 'ignore' },
  );
  parts.push(() => bars.kill());
  const host = await startDesktopProgram('host', { display: hostDisplay.display, server });
  parts.push(() => host.stop());
  const viewer = await startDesktopProgram('viewer', { display: viewerDisplay.display, server });
  parts.push(() => viewer.stop());
  console.log(`host code ${host.code}, viewer code ${viewer.code}; the viewer connects`);
  await viewer.page.locator('[data-testid="code-field"]').fill(host.code);
  await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
  await host.page.locator('[data-screen="consent"]').getByRole('button', { name: 'Kabul Et' }).click({ timeout: 30_000 });
  await viewer.page.locator('.viewer-control-mode [data-screen="connected"]').waitFor({ timeout: 30_000 });
  await sleep(3000);
  writeFileSync(output, await viewer.page.screenshot());
  console.log(`the viewer's window is saved as ${output}`);
} finally {
  for (const stop of parts.reverse()) await stop();
  folder.remove();
}
