import { makeTempFolder } from './support/processes.mjs';
import { startSignalingServer, startTurnServer, startDisplay, startDesktopProgram } from './support/session_stack.mjs';
import { startTestViewer } from './support/test_viewer.mjs';
const folder = makeTempFolder();
const turn = await startTurnServer(folder.path);
const server = await startSignalingServer(folder.path, turn.port);
const d = await startDisplay();
const host = await startDesktopProgram('host', { display: d.display, server });
const v = await startTestViewer(server);
try {
  await v.offer(host.code, 'udp', [], 'relay', true);
  await new Promise((r) => setTimeout(r, 4000));
  console.log('HOSTLOG', (await host.log()).join('\n'));
  console.log('MSGS', JSON.stringify(await v.page.evaluate(() => window.viewer.messages)).slice(0, 500));
  console.log(await host.page.evaluate(() => document.body.innerText.slice(0, 300)));
} catch (e) { console.log('ERR', e.message); }
console.log(server.output());
console.log(host.program.output().slice(-3000));
await v.stop(); await host.stop(); d.stop(); server.stop(); turn.stop(); folder.remove();
