// The desktop around a tray icon, for the tray window's tests: a private D-Bus session
// bus, a stand-in tray host that owns org.kde.StatusNotifierWatcher and tells which items
// registered (tests/support/fake_tray_host), busctl playing the panel that clicks the icon
// and reads its menu, and the X server's view of a window (mapped or not, where).
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { parluneBinary, waitFor } from './processes.mjs';

const run = promisify(execFile);
export const fakeTrayHostBinary =
  process.env.PARLUNE_FAKE_TRAY_HOST ?? resolve(dirname(parluneBinary), 'tests/parlune_fake_tray_host');

function startProcess(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return {
    child,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// dbus-daemon on a socket in folder; env carries its address for the processes that use it.
export async function startSessionBus(folder) {
  const socket = join(folder, 'bus');
  const daemon = startProcess('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${socket}`], {});
  await waitFor('the session bus', () => existsSync(socket), 10000);
  return { env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${socket}` }, stop: () => daemon.stop() };
}

// The stand-in tray host; items() lists the bus names of the registered icons.
export async function startFakeTrayHost(bus) {
  const host = startProcess(fakeTrayHostBinary, [], bus.env);
  const items = () => host.output().split('\n').filter((line) => line.startsWith('org.kde.StatusNotifierItem'));
  const owned = async () =>
    (await busctl(bus, ['call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'NameHasOwner', 's', 'org.kde.StatusNotifierWatcher']))?.data?.[0];
  await waitFor('the tray host on the bus', owned, 10000).catch((error) => {
    throw new Error(`${error.message}: ${host.output()}`);
  });
  return { items, output: host.output, stop: () => host.stop() };
}

// busctl --user on the private bus; the parsed JSON answer ({} for none), or null when it fails.
export async function busctl(bus, args) {
  try {
    const { stdout } = await run('busctl', ['--user', '--json=short', '--', ...args], { env: { ...process.env, ...bus.env } });
    return stdout.trim() ? JSON.parse(stdout) : {};
  } catch {
    return null;
  }
}

// The panel's left click on the icon.
export async function clickTrayIcon(bus, service) {
  const answer = await busctl(bus, ['call', service, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate', 'ii', '0', '0']);
  if (answer === null) throw new Error(`clicking ${service} failed`);
}

// The menu's top-level entries as [id, label or "---", toggle state or null].
export async function trayMenu(bus, service) {
  const layout = await busctl(bus, ['call', service, '/MenuBar', 'com.canonical.dbusmenu', 'GetLayout', 'iias', '0', '-1', '0']);
  if (layout === null) throw new Error(`reading the menu of ${service} failed`);
  return layout.data[1][2].map(({ data: [id, props] }) => [
    id,
    props.type?.data === 'separator' ? '---' : props.label.data,
    props['toggle-state'] ? props['toggle-state'].data : null,
  ]);
}

export async function chooseTrayMenuItem(bus, service, id) {
  const answer = await busctl(bus, ['call', service, '/MenuBar', 'com.canonical.dbusmenu', 'Event', 'isvu', String(id), 'clicked', 's', '', '0']);
  if (answer === null) throw new Error(`choosing menu item ${id} of ${service} failed`);
}

// The X server's view of the top-level window with this title: null when there is none,
// else whether it is mapped and where it is.
export async function xWindow(display, title) {
  try {
    const { stdout } = await run('xwininfo', ['-name', title], { env: { ...process.env, DISPLAY: display } });
    const number = (label) => Number(stdout.match(new RegExp(`${label}:\\s*(-?\\d+)`))[1]);
    return {
      viewable: /Map State:\s*IsViewable/.test(stdout),
      x: number('Absolute upper-left X'),
      y: number('Absolute upper-left Y'),
      width: number('Width'),
      height: number('Height'),
    };
  } catch {
    return null;
  }
}
