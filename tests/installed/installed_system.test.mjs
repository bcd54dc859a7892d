// The installed system: the parlune-service package installed with apt into a Debian 12
// booted with systemd (systemd-nspawn, from a cached tree: tests/installed/system-tree),
// an ordinary user ada logged in on seat0 with an X session, and what she and a viewer see:
// the service running from the packaged unit, the tray in her session as her, the password
// set by her (and refused to another account), an unattended session whose widget runs as
// her and logs through the service, and her files in her own folders.
//
// Runs as root (debootstrap, nspawn) inside a private network namespace it creates: the
// container shares it, so the signaling server on 127.0.0.1, the viewer's Chromium and the
// service widget meet there and nothing reaches the machine's network. It skips, saying
// why, only when systemd-nspawn cannot boot a system on this machine.
//
//   PARLUNE_PACKAGES   folder with parlune-service_amd64.deb (default: dist/)
//   PARLUNE_SERVER_BINARY, PARLUNE_FAKE_TRAY_HOST   the built server and tray host
import assert from 'node:assert/strict';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';
import { insidePrivateNetwork, privateAddress, runNodeInPrivateNetwork } from '../../e2e/support/private_network.mjs';
import { freePort, waitFor } from '../../e2e/support/processes.mjs';
import { canvasPixel, near } from '../../e2e/support/canvas.mjs';
import { startDesktopProgram, startSignalingServer, startTurnServer } from '../../e2e/support/session_stack.mjs';
import { chromium } from '../../e2e/node_modules/playwright-core/index.mjs';
import { BootUnavailable, bootContainer, copySystemTree, elapsed, processesInside, removeTree, runToEnd, systemTreeScript } from './container.mjs';
import { readXwdPixel } from './xwd.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repository = resolve(here, '../..');
const packages = resolve(process.env.PARLUNE_PACKAGES ?? join(repository, 'dist'));
const serviceDeb = join(packages, 'parlune-service_amd64.deb');
const fakeTrayHost = process.env.PARLUNE_FAKE_TRAY_HOST ?? join(repository, 'build/tests/parlune_fake_tray_host');
const x11Grab = process.env.PARLUNE_X11_GRAB ?? join(repository, 'build/tests/parlune_x11_grab');
const skipMarker = 'INSTALLED-SYSTEM-SKIP:';

if (insidePrivateNetwork()) defineSteps();
else defineOuterRun();

// Outside: make sure the cached tree exists (it needs the network, which the namespace
// lacks), unpack the package's program for the viewer, then run this file again inside a
// private network namespace and report its result, its skip or its failure.
function defineOuterRun() {
  test('the installed system', { timeout: 3_600_000 }, async (t) => {
    const startedAt = Date.now();
    if (process.getuid() !== 0) return t.skip(printSkip('needs root to boot a system with systemd-nspawn'));
    for (const tool of ['systemd-nspawn', 'debootstrap', 'nsenter', 'unshare']) {
      const found = await runToEnd('sh', ['-c', `command -v ${tool}`]);
      if (found.code !== 0) return t.skip(printSkip(`${tool} is not installed (apt-get install systemd-container debootstrap util-linux)`));
    }
    assert.ok(existsSync(serviceDeb), `no package at ${serviceDeb} (scripts/package --out DIR, then PARLUNE_PACKAGES=DIR)`);
    assert.ok(existsSync(fakeTrayHost), `no tray host at ${fakeTrayHost} (PARLUNE_FAKE_TRAY_HOST)`);
    assert.ok(existsSync(x11Grab), `no grab tool at ${x11Grab} (PARLUNE_X11_GRAB)`);

    const treeStartedAt = Date.now();
    const tree = await runToEnd(systemTreeScript, [serviceDeb], { timeoutMs: 3_600_000 });
    process.stderr.write(tree.stderr);
    assert.equal(tree.code, 0, `the system tree could not be made:\n${tree.stderr.slice(-3000)}`);
    console.log(`[timing] system tree ready (built or cached): ${elapsed(treeStartedAt)}`);

    // The viewer is the very program of the package, run from a folder of its own.
    const unpacked = mkdtempSync('/tmp/parlune-installed-viewer-');
    try {
      const unpack = await runToEnd('dpkg-deb', ['-x', serviceDeb, unpacked]);
      assert.equal(unpack.code, 0, unpack.stderr);
      process.env.PARLUNE_BINARY = join(unpacked, 'opt/parlune/parlune');
      const { code, signal, output } = await runNodeInPrivateNetwork(['--test', '--test-reporter=spec', fileURLToPath(import.meta.url)], 1_500_000);
      const skipped = output.match(new RegExp(`${skipMarker} (.*)`));
      if (skipped) return t.skip(printSkip(skipped[1]));
      assert.equal(code, 0, `the installed-system steps failed (${signal ?? code}):\n${output.slice(-6000)}`);
      assert.match(output, /ℹ pass [1-9]/, `no installed-system step ran:\n${output.slice(-4000)}`);
      assert.match(output, /ℹ fail 0/);
    } finally {
      rmSync(unpacked, { recursive: true, force: true });
      console.log(`[timing] whole run: ${elapsed(startedAt)}`);
    }
  });
}

function printSkip(reason) {
  console.log(`SKIPPED the installed-system test: ${reason}`);
  return reason;
}

function defineSteps() {
  const state = { skip: '' };
  const user = 'ada';
  const intruder = 'mallory';
  const display = ':87';
  const framebuffers = '/var/lib/parlune-test/xvfb-ada';
  const password = 'gözetimsiz-kurulu';
  // Typed with xdotool on a US layout: plain letters, as the layout has them.
  const trayPassword = 'tepsiden-sifre-42';
  const passwordFile = '/var/lib/Parlune Desktop/service-password.dat';
  const preferenceFile = '/var/lib/Parlune Desktop/check-updates.dat';
  const serviceLogPath = '/var/lib/parlune/Service/service.log';
  let container;
  let mount;
  let root;
  let turn;
  let server;
  let desktop;
  let viewer;
  let viewerDisplay;

  const inside = (args, options) => container.run(args, options);
  const asUser = (name, args, options = {}) =>
    container.run(args, { ...options, user: name, env: { XDG_RUNTIME_DIR: `/run/user/${state.uids?.[name] ?? ''}`, ...(options.env ?? {}) } });
  const serviceLog = () => {
    try {
      return readFileSync(join(root, serviceLogPath), 'utf8');
    } catch {
      return '';
    }
  };
  // Each step needs the ones before it; a missing one is a failure, not a skip.
  const needs = (t, ...steps) => {
    if (state.skip) {
      t.skip(state.skip);
      return false;
    }
    for (const step of steps) assert.ok(state[step], `needs the step "${step}", which did not pass`);
    return true;
  };
  const processesOf = async (uid, argument) =>
    (await processesInside(container)).filter((p) => p.uid === uid && p.args.split(' ').includes(argument) && p.args.startsWith('/opt/parlune/parlune'));

  after(async () => {
    const stoppedAt = Date.now();
    await desktop?.browser.close().catch(() => {});
    await viewer?.stop().catch(() => {});
    viewerDisplay?.stop();
    if (container) {
      await container.stop();
      console.log(`[timing] power-off: ${elapsed(stoppedAt)}`);
    }
    if (mount) await removeTree(mount);
    server?.stop();
    turn?.stop();
  });

  describe('the installed system', () => {
    test('a fresh copy of the cached Debian 12 tree', { timeout: 600_000 }, async () => {
      const startedAt = Date.now();
      // The copy lives on a file system of its own, so that removing it is one umount
      // (deleting a 1.3 GB tree file by file takes longer than the whole test).
      mount = mkdtempSync('/var/tmp/parlune-installed-');
      const mounted = await runToEnd('mount', ['-t', 'tmpfs', '-o', 'mode=0755,size=6g', 'parlune-installed', mount]);
      assert.equal(mounted.code, 0, mounted.stderr);
      root = join(mount, 'system');
      await copySystemTree(serviceDeb, root);
      console.log(`[timing] copy of the tree: ${elapsed(startedAt)}`);
      // What the test brings into the machine: the package, the stand-in tray host (a panel)
      // and the session script; nothing of the program itself.
      mkdirSync(join(root, 'var/lib/parlune-test'), { recursive: true });
      copyFileSync(serviceDeb, join(root, 'var/lib/parlune-test/parlune-service_amd64.deb'));
      mkdirSync(join(root, 'usr/local/lib/parlune-test'), { recursive: true });
      copyFileSync(fakeTrayHost, join(root, 'usr/local/lib/parlune-test/fake-tray-host'));
      copyFileSync(x11Grab, join(root, 'usr/local/lib/parlune-test/x11-grab'));
      copyFileSync(join(here, 'user-session'), join(root, 'usr/local/lib/parlune-test/user-session'));
      for (const name of ['fake-tray-host', 'x11-grab', 'user-session']) chmodSync(join(root, 'usr/local/lib/parlune-test', name), 0o755);
      state.tree = true;
    });

    test('the package installs with apt into the booted system and its unit runs the service', { timeout: 300_000 }, async (t) => {
      if (!needs(t, 'tree')) return;
      const startedAt = Date.now();
      try {
        container = await bootContainer(root, { name: `parlune-installed-${process.pid}` });
      } catch (error) {
        if (!(error instanceof BootUnavailable)) throw error;
        state.skip = `systemd-nspawn cannot boot a system here: ${error.message.split('\n')[0]}`;
        console.log(`${skipMarker} ${state.skip}`);
        console.error(error.message);
        return t.skip(state.skip);
      }
      console.log(`[timing] boot to "${container.state}": ${container.bootTime}`);
      const failedBefore = await failedUnits();
      if (failedBefore.length) console.log(`failed units before the installation (not ours): ${failedBefore.join(', ')}`);

      // apt checks the Depends against the system as it is: no package source is offered,
      // so a dependency the tree lacks fails the installation instead of being fetched.
      const installedAt = Date.now();
      const install = await inside(
        ['apt-get', 'install', '-y', '-o', 'Dir::Etc::SourceList=/dev/null', '-o', 'Dir::Etc::SourceParts=/dev/null', '/var/lib/parlune-test/parlune-service_amd64.deb'],
        { env: { DEBIAN_FRONTEND: 'noninteractive' }, timeoutMs: 180_000 },
      );
      const installOutput = `${install.stdout}\n${install.stderr}`;
      assert.equal(install.code, 0, `apt-get install failed:\n${installOutput}`);
      assert.doesNotMatch(installOutput, /^(E:|dpkg: error)|warning: .*parlune/im, installOutput);
      console.log(`[timing] apt-get install: ${elapsed(installedAt)}`);
      const status = await inside(['dpkg-query', '-W', '-f=${Status}', 'parlune-service']);
      assert.equal(status.stdout, 'install ok installed');
      const verify = await inside(['dpkg', '--verify', 'parlune-service']);
      assert.equal(verify.stdout + verify.stderr, '', 'the installed files are the package\'s');

      const show = await inside(['systemctl', 'show', 'parlune.service', '-p', 'FragmentPath', '-p', 'UnitFileState', '-p', 'ActiveState', '-p', 'SubState', '-p', 'DropInPaths', '-p', 'ExecMainStartTimestampMonotonic']);
      const unit = Object.fromEntries(show.stdout.trim().split('\n').map((line) => line.split(/=(.*)/s).slice(0, 2)));
      assert.deepEqual(
        { FragmentPath: unit.FragmentPath, UnitFileState: unit.UnitFileState, ActiveState: unit.ActiveState, SubState: unit.SubState, DropInPaths: unit.DropInPaths },
        { FragmentPath: '/lib/systemd/system/parlune.service', UnitFileState: 'enabled', ActiveState: 'active', SubState: 'running', DropInPaths: '' },
      );
      const security = await inside(['systemd-analyze', 'security', '--no-pager', 'parlune.service']);
      const exposure = `${security.stdout}`.match(/Overall exposure level for parlune\.service: (.*)/)?.[1];
      assert.ok(exposure, `systemd-analyze security gave no score:\n${security.stdout}\n${security.stderr}`);
      console.log(`systemd-analyze security parlune.service: ${exposure.replace(/\x1b\[[0-9;]*m/g, '')}`);
      const failedAfter = await failedUnits();
      assert.deepEqual(failedAfter.filter((name) => /parlune/i.test(name)), [], `failed units: ${failedAfter.join(', ')}`);

      // The administrator points the installation at this test's signaling server: the .env
      // beside the program, root's own, is the one place the program takes settings from.
      turn = await startTurnServer(mkdtempSync('/tmp/parlune-installed-turn-'));
      server = await startSignalingServer(mkdtempSync('/tmp/parlune-installed-server-'), turn.port);
      writeFileSync(
        join(root, 'opt/parlune/.env'),
        [
          `SIGNALING_SERVER=${server.url}`,
          `SERVER_URL=${server.http}`,
          `PARLUNE_WEBRTC_LOCAL_ADDRESSES=${privateAddress}`,
          `SERVICE_STUN_HOST=${privateAddress}`,
          `SERVICE_STUN_HOST_2=${privateAddress}`,
          `ICE_TURN_HOST=${privateAddress}`,
          '',
        ].join('\n'),
        { mode: 0o644 },
      );
      const logBefore = serviceLog().length;
      const restart = await inside(['systemctl', 'restart', 'parlune.service']);
      assert.equal(restart.code, 0, restart.stderr);
      state.serviceCode = await waitFor('the service signed in to the test server', () => serviceLog().slice(logBefore).match(/Cihaz bağlantı kodu: ([A-Z0-9]{8})/)?.[1], 30_000);
      const log = serviceLog();
      assert.doesNotMatch(log, /\[Env\] Ignoring/, 'the administrator\'s .env is trusted');
      assert.equal((await inside(['stat', '-c', '%a %U', serviceLogPath])).stdout.trim(), '600 root');
      console.log(`[timing] boot, install and sign-in: ${elapsed(startedAt)}`);
      state.installed = true;
    });

    test('the service started by systemd (no HOME in its environment) loads its own device list', async (t) => {
      if (!needs(t, 'installed')) return;
      const failures = serviceLog().split('\n').filter((line) => /device directory load failed|HOME/.test(line));
      // Without a home folder the program falls back to the shared /tmp, where any local
      // account could have laid a link under the name root is about to write.
      const inTmp = await inside(['find', '/tmp', '/var/tmp', '-maxdepth', '3', '-user', 'root', '(', '-iname', '*parlune*', '-o', '-name', 'devices.json', '-o', '-name', '*.dat', ')']);
      assert.deepEqual({ failures, inTmp: inTmp.stdout.trim() }, { failures: [], inTmp: '' }, 'the service\'s own folders do not depend on HOME');
    });

    test(`${user} logs in on seat0 with an X session, and the menu's program opens its window as ${user}`, { timeout: 180_000 }, async (t) => {
      if (!needs(t, 'installed')) return;
      const startedAt = Date.now();
      state.uids = {};
      for (const name of [user, intruder]) {
        const add = await inside(['useradd', '--create-home', '--shell', '/bin/bash', name]);
        assert.equal(add.code, 0, add.stderr);
        state.uids[name] = Number((await inside(['id', '-u', name])).stdout.trim());
      }
      const entry = readFileSync(join(root, 'usr/share/applications/parlune.desktop'), 'utf8');
      const exec = entry.match(/^Exec=(.*)$/m)?.[1];
      assert.ok(exec, 'the desktop entry has an Exec line');
      assert.doesNotMatch(exec, /["'\\]/, 'the test splits plain Exec lines only');
      const command = exec.split(/\s+/).filter((word) => word && !/^%[a-zA-Z]$/.test(word));

      const made = await inside(['install', '-d', '-o', user, '-g', user, '-m', '0700', framebuffers]);
      assert.equal(made.code, 0, made.stderr);
      state.devtoolsPort = await freePort();
      // Started by the system's own systemd through PAM "login": logind opens the session
      // as a display manager's login would.
      const login = await inside([
        'systemd-run',
        '--unit=parlune-test-desktop',
        `--uid=${user}`,
        '-p',
        'PAMName=login',
        '-p',
        `Environment=XDG_SESSION_TYPE=x11 XDG_SEAT=seat0 XDG_SESSION_CLASS=user PARLUNE_DEVTOOLS_PORT=${state.devtoolsPort}`,
        '/usr/local/lib/parlune-test/user-session',
        display,
        framebuffers,
        ...command,
      ]);
      assert.equal(login.code, 0, login.stderr);
      const sessionId = await waitFor('the seat\'s active session', async () => (await inside(['loginctl', 'show-seat', 'seat0', '-p', 'ActiveSession', '--value'])).stdout.trim(), 20_000);
      const showSession = async () => {
        const shown = await inside(['loginctl', 'show-session', sessionId, '-p', 'Name', '-p', 'Type', '-p', 'Seat', '-p', 'State', '-p', 'Active', '-p', 'Class']);
        return Object.fromEntries(shown.stdout.trim().split('\n').map((line) => line.split(/=(.*)/s).slice(0, 2)));
      };
      // "opening" until the user's systemd instance has started.
      const session = await waitFor('the session to open', async () => {
        const shown = await showSession();
        return shown.State === 'opening' ? null : shown;
      }, 30_000);
      assert.deepEqual(session, { Name: user, Type: 'x11', Seat: 'seat0', State: 'active', Active: 'yes', Class: 'user' });
      state.sessionId = sessionId;

      // The window of the program the menu started: it runs as ada and signs in to the
      // administrator's server (its own device code shows).
      await waitFor('the program\'s DevTools port', async () => (await fetch(`http://127.0.0.1:${state.devtoolsPort}/json/version`)).ok, 60_000);
      const browser = await chromium.connectOverCDP(`http://127.0.0.1:${state.devtoolsPort}`);
      const page = await waitFor('the main window', () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')), 30_000);
      desktop = { browser, page };
      const code = await waitFor('the window\'s device code', async () => {
        const text = ((await page.textContent('[data-testid="own-code"]').catch(() => '')) ?? '').trim();
        return /^[A-Z0-9]{8}$/.test(text) ? text : null;
      }, 30_000);
      console.log(`${user}'s window shows the device code ${code}`);
      const programs = (await processesInside(container)).filter((p) => p.args === command.join(' '));
      assert.deepEqual(programs.map((p) => p.user), [user], 'the menu\'s program runs once, as the user');
      console.log(`[timing] login and window: ${elapsed(startedAt)}`);
      state.session = true;
    });

    test(`the service starts the tray in ${user}'s session as ${user}, and its icon registers with the panel`, { timeout: 90_000 }, async (t) => {
      if (!needs(t, 'session')) return;
      const uid = state.uids[user];
      const trays = await waitFor('a tray in the session', async () => {
        const found = await processesOf(uid, '--tray');
        return found.length ? found : null;
      }, 45_000);
      assert.equal(trays.length, 1, 'one tray per session');
      assert.deepEqual(
        (await processesInside(container)).filter((p) => p.args.includes('--tray') && p.args.startsWith('/opt/parlune/')).map((p) => p.user),
        [user],
        'no tray of another account',
      );
      const item = await waitFor('the tray icon on the session bus', async () => trayItems(trays[0].pid), 20_000);
      const registered = await waitFor('the icon registered with the panel', async () => {
        const answer = await busctlAsUser(['get-property', 'org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']);
        return answer.includes(`"${item}"`) ? answer : null;
      }, 20_000);
      assert.ok(registered);
      state.tray = true;
    });

    test('after "systemctl restart parlune.service" the tray comes back: the old one ends with its service, and the new service starts one that answers a click', { timeout: 150_000 }, async (t) => {
      if (!needs(t, 'tray')) return;
      const uid = state.uids[user];
      const [before] = await processesOf(uid, '--tray');
      assert.ok(before, 'a tray runs before the restart');
      const restart = await inside(['systemctl', 'restart', 'parlune.service']);
      assert.equal(restart.code, 0, restart.stderr);
      await waitFor('the tray of the stopped service to end', async () => {
        const found = await processesOf(uid, '--tray');
        return found.every((p) => p.pid !== before.pid) ? true : null;
      }, 30_000);
      // The tray whose output the running service reads is the running service's tray.
      const tray = await waitFor('one tray of the running service in the session', async () => {
        const found = await processesOf(uid, '--tray');
        if (found.length !== 1) return null;
        const service = Number((await inside(['systemctl', 'show', '-p', 'MainPID', '--value', 'parlune.service'])).stdout.trim());
        const relay = await inside(['sh', '-c', `readlink /proc/${found[0].pid}/fd/2; ls -l /proc/${service}/fd | grep -o 'pipe:\\[[0-9]*\\]'`]);
        const [trayPipe, ...servicePipes] = relay.stdout.trim().split('\n');
        return servicePipes.includes(trayPipe) ? found[0] : null;
      }, 60_000).catch((error) => {
        throw new Error(`${error.message} (service log:\n${serviceLog().slice(-1500)})`);
      });
      // The user clicks the icon, which the tray logs into the running service.
      const item = await waitFor('the tray icon on the session bus', () => trayItems(tray.pid), 20_000);
      await busctlAsUser(['call', item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate', 'ii', '0', '0']);
      await new Promise((r) => setTimeout(r, 3_000));
      const after = await processesOf(uid, '--tray');
      assert.deepEqual(after.map((p) => p.pid), [tray.pid], 'the tray still runs after the click');
    });

    test(`"parlune --set-password -" as ${user} goes through the service; ${intruder} is refused and changes nothing`, { timeout: 60_000 }, async (t) => {
      if (!needs(t, 'session')) return;
      const set = await asUser(user, ['parlune', '--set-password', '-'], { input: `${password}\n` });
      assert.equal(set.code, 0, `${set.stdout}${set.stderr}`);
      assert.doesNotMatch(set.stdout + set.stderr, new RegExp(password), 'the password is never printed');
      assert.equal((await inside(['stat', '-c', '%a %U %G', passwordFile])).stdout.trim(), '600 root root');
      const peek = await asUser(user, ['cat', passwordFile]);
      assert.notEqual(peek.code, 0, `${user} cannot read the password file`);
      const sealed = readFileSync(join(root, passwordFile));
      assert.ok(!sealed.includes(Buffer.from(password)), 'the password is not stored in the clear');

      for (const input of [`mallorys-own-1\n`, `\n`]) {
        const refused = await asUser(intruder, ['parlune', '--set-password', '-'], { input });
        assert.notEqual(refused.code, 0, `${intruder} may not change the password (input ${JSON.stringify(input)}): ${refused.stdout}${refused.stderr}`);
        assert.ok(readFileSync(join(root, passwordFile)).equals(sealed), 'the password file is unchanged');
      }
      state.password = password;
    });

    test(`${user} sets a new password in the tray's window; the service keeps it, unreadable to her`, { timeout: 90_000 }, async (t) => {
      if (!needs(t, 'password', 'tray')) return;
      const xenv = { env: { DISPLAY: display } };
      const sealed = readFileSync(join(root, passwordFile));
      const logBefore = serviceLog().length;
      // The click on the icon in the step before opened the tray's window.
      const window = await waitFor('the tray window', async () => {
        const found = await asUser(user, ['xdotool', 'search', '--name', '^Parlune Servis Kontrol$'], xenv);
        return found.code === 0 ? found.stdout.trim().split('\n')[0] : null;
      }, 20_000);
      const geometry = await asUser(user, ['xdotool', 'getwindowgeometry', window], xenv);
      const [, left, top] = geometry.stdout.match(/Position: (-?\d+),(-?\d+)/) ?? [];
      assert.ok(left, geometry.stdout + geometry.stderr);
      // As the user does it: a click on the window's heading, Tab to the password field, the
      // new password over the old one, Tab to "Kaydet" and Enter.
      const typed = await asUser(
        user,
        ['xdotool', 'windowactivate', '--sync', window, 'mousemove', '--sync', String(Number(left) + 24), String(Number(top) + 18), 'click', '1', 'sleep', '0.3',
          'key', 'Tab', 'key', 'ctrl+a', 'type', '--delay', '40', trayPassword],
        xenv,
      );
      assert.equal(typed.code, 0, typed.stderr);
      const saved = await asUser(user, ['xdotool', 'key', 'Tab', 'sleep', '0.2', 'key', 'Return'], xenv);
      assert.equal(saved.code, 0, saved.stderr);
      await waitFor('the password changed through the service', () => serviceLog().slice(logBefore).includes('[Service] Password changed through the control socket'), 15_000).catch((error) => {
        throw new Error(`${error.message} (service log:\n${serviceLog().slice(logBefore).slice(-1500)})`);
      });
      const now = readFileSync(join(root, passwordFile));
      assert.ok(!now.equals(sealed), 'the password file was written');
      assert.ok(!now.includes(Buffer.from(trayPassword)), 'the password is not stored in the clear');
      assert.equal((await inside(['stat', '-c', '%a %U %G', passwordFile])).stdout.trim(), '600 root root');
      assert.doesNotMatch(serviceLog(), new RegExp(trayPassword), 'the password is never logged');
      state.password = trayPassword;
    });

    test(`${user} turns update checks off in the program's settings, and the switch reaches the service`, { timeout: 60_000 }, async (t) => {
      if (!needs(t, 'session')) return;
      const { page } = desktop;
      await page.getByRole('button', { name: 'Ayarlar' }).first().click();
      const dialog = page.locator('.settings-dialog');
      await dialog.waitFor({ timeout: 10_000 });
      await dialog.getByRole('tab', { name: 'Güncelleme' }).click();
      const box = dialog.getByRole('checkbox', { name: 'Güncellemeleri kontrol et' });
      assert.equal(await box.isChecked(), true, 'update checks are on after installation');
      const logBefore = serviceLog().length;
      await box.click();
      // The service decides about its update window from the preference file it owns.
      await waitFor('the service\'s preference file says off', () => {
        try {
          return readFileSync(join(root, preferenceFile), 'utf8').trim() === '0';
        } catch {
          return false;
        }
      }, 10_000).catch(async (error) => {
        const own = await inside(['journalctl', '--no-pager', '-u', 'parlune-test-desktop', '-n', '40']);
        throw new Error(`${error.message}; the box is ${(await box.isChecked()) ? 'ticked' : 'unticked'}\nservice log:\n${serviceLog().slice(logBefore).slice(-1500)}\nthe program's log:\n${own.stdout.slice(-3000)}`);
      });
      await dialog.getByRole('button', { name: 'Kapat' }).click();
      state.updatesOff = true;
    });


    test('a viewer opens an unattended session with the password and sees the host\'s screen; the widget runs as the user and logs through the service', { timeout: 240_000 }, async (t) => {
      if (!needs(t, 'session', 'password')) return;
      // The user closes the program's window: the service takes over signaling again.
      const logBefore = serviceLog().length;
      await desktop.page.close();
      await desktop.browser.close().catch(() => {});
      desktop = null;
      const code = await waitFor('the service signed in again', () => serviceLog().slice(logBefore).match(/Cihaz bağlantı kodu: ([A-Z0-9]{8})/)?.[1], 40_000);

      const { startXvfb } = await import('../../e2e/support/processes.mjs');
      viewerDisplay = await startXvfb('1280x800x24');
      viewer = await startDesktopProgram('viewer', { display: viewerDisplay.display, server });
      await viewer.page.locator('[data-testid="code-field"]').fill(code);
      await viewer.page.getByRole('button', { name: 'Bağlan', exact: true }).click();
      const dialog = viewer.page.locator('[data-screen="password"]');
      await dialog.waitFor({ timeout: 30_000 });
      await dialog.locator('input').fill(state.password);
      await dialog.locator('input').press('Enter');
      await viewer.page.locator('.viewer-control-mode [data-screen="connected"]').waitFor({ timeout: 60_000 }).catch(async (error) => {
        const seen = await viewer.log().catch(() => []);
        const widgets = (await processesInside(container)).filter((p) => p.args.includes('--widget'));
        throw new Error(
          `${error.message}\nwidgets: ${JSON.stringify(widgets)}\nviewer log: ${JSON.stringify(seen).slice(-2000)}\nservice log:\n${serviceLog().slice(logBefore).slice(-5000)}`,
        );
      });

      await recordViewerFrames(viewer.page);
      const uid = state.uids[user];
      const widgets = await processesOf(uid, '--widget');
      assert.equal(widgets.length, 1, 'one service widget, as the user');
      assert.deepEqual(
        (await processesInside(container)).filter((p) => p.args.includes('--widget') && p.args.startsWith('/opt/parlune/')).map((p) => p.user),
        [user],
      );

      // What the host's X server shows, as every X client that grabs the screen gets it, is
      // what the viewer draws. (Xvfb's frame buffer file is no witness: in some runs it kept
      // showing the widget in colours the server, and the viewer, no longer showed.)
      const points = [
        [40, 40],
        [640, 400],
        [1240, 760],
        [200, 700],
        [1100, 120],
      ];
      const grab = (...options) => asUser(user, ['/usr/local/lib/parlune-test/x11-grab', ...options, ...points.flat().map(String)], { env: { DISPLAY: display } });
      const hostPixels = async () => {
        const { stdout } = await grab();
        return new Map([...stdout.matchAll(/^(\d+),(\d+) root=(\d+),(\d+),(\d+)$/gm)].map((m) => [`${m[1]},${m[2]}`, [Number(m[3]), Number(m[4]), Number(m[5])]]));
      };
      let last = [];
      await waitFor(
        'the host screen on the viewer canvas',
        async () => {
          const host = await hostPixels();
          last = [];
          for (const [x, y] of points) last.push({ x, y, host: host.get(`${x},${y}`), seen: await canvasPixel(viewer.page, x, y) });
          return last.every(({ host, seen }) => host && seen && near(seen, host));
        },
        30_000,
      ).catch(async (error) => {
        // What reached the viewer, twice two seconds apart (whether bytes still arrive on the
        // data channel, whether the receiver holds frames it has not drawn), the windows as
        // the server has them, and the frame buffer file's pixels beside.
        const framebuffer = readFileSync(join(root, framebuffers, 'Xvfb_screen0'));
        const arrivals = [await viewerArrivals(viewer.page)];
        await new Promise((resolve) => setTimeout(resolve, 2000));
        arrivals.push(await viewerArrivals(viewer.page));
        const windows = await grab('--windows');
        throw new Error(
          `${error.message}: ${JSON.stringify(last)}\nthe frame buffer file: ${JSON.stringify(points.map(([x, y]) => readXwdPixel(framebuffer, x, y)))}\nwhat reached the viewer: ${JSON.stringify(arrivals)}\nthe windows:\n${windows.stdout}\nthe service log:\n${serviceLog().slice(-4000)}`,
        );
      });
      console.log(`the compared points (host screen, viewer canvas): ${JSON.stringify(last)}`);
      const colours = new Set(last.map(({ host }) => host.join(',')));
      assert.ok(colours.size >= 2, `the compared points show more than one colour: ${[...colours]}`);
      assert.ok(last.every(({ seen }) => seen), 'the viewer shows a picture of the host');

      const log = serviceLog();
      assert.match(log, /\[Widget\] Servis peer oturumu baslatiliyor/, 'the widget\'s own lines are in the service log');
      for (const secret of [password, trayPassword]) assert.doesNotMatch(log, new RegExp(secret), 'a password is never logged');
      assert.equal((await inside(['stat', '-c', '%a %U', serviceLogPath])).stdout.trim(), '600 root');

      state.viewer = true;
    });

    // The user's own keyboard layout decides what each key types: a viewer with a US keyboard
    // presses the keys where a Turkish keyboard has ş, ğ, ü, i, ö, ç, ı and its full stop.
    test(`a viewer with a US keyboard types on ${user}'s Turkish layout what her keyboard has at each key`, { timeout: 90_000 }, async (t) => {
      if (!needs(t, 'viewer')) return;
      const xenv = { env: { DISPLAY: display } };
      const layout = await asUser(user, ['setxkbmap', 'tr'], xenv);
      assert.equal(layout.code, 0, layout.stderr);
      // xev's window on the host prints the keysym of every key pressed in it.
      const keyWindow = { left: 520, top: 20, width: 400, height: 260 };
      const xev = asUser(
        user,
        ['timeout', '40', 'stdbuf', '-oL', 'xev', '-event', 'keyboard', '-name', 'parlune-keys', '-geometry', `${keyWindow.width}x${keyWindow.height}+${keyWindow.left}+${keyWindow.top}`],
        { ...xenv, timeoutMs: 60_000 },
      );
      // Mapped, not only created: a click before the window manager has shown it lands on the
      // window below and focuses that one.
      await waitFor('the key window on the host', async () => ((await asUser(user, ['xdotool', 'search', '--onlyvisible', '--name', '^parlune-keys$'], xenv)).code === 0 ? true : null), 10_000).catch(async (error) => {
        await asUser(user, ['pkill', '-u', user, '-x', 'xev']);
        const ended = await xev;
        throw new Error(`${error.message}: xev ended with ${ended.code}: ${ended.stdout.slice(-1000)}${ended.stderr.slice(-1000)}`);
      });
      // The viewer clicks into the key window (on its own picture of the host) until the host has
      // focused it: a window manager may still be placing or raising the new window when the
      // first click arrives, and clicking again is harmless since xev only reports keys.
      const { pagePointOf } = await import('../../e2e/support/canvas.mjs');
      const focusedName = async () => (await asUser(user, ['xdotool', 'getwindowfocus', 'getwindowname'], xenv)).stdout.trim();
      await waitFor('the key window focused', async () => {
        const point = await pagePointOf(viewer.page, keyWindow.left + 200, keyWindow.top + 130);
        await viewer.page.mouse.click(point.x, point.y);
        await new Promise((resolve) => setTimeout(resolve, 500));
        return (await focusedName()).includes('parlune-keys') ? true : null;
      }, 15_000).catch(async (error) => {
        const pointer = (await asUser(user, ['xdotool', 'getmouselocation'], xenv)).stdout.trim();
        const geometry = (await asUser(user, ['xdotool', 'search', '--name', '^parlune-keys$', 'getwindowgeometry'], xenv)).stdout.trim();
        throw new Error(`${error.message}: the focus is on "${await focusedName()}", the host pointer at ${pointer}, the key window: ${geometry}`);
      });
      const keys = [
        ['Semicolon', 'scedilla'],
        ['BracketLeft', 'gbreve'],
        ['BracketRight', 'udiaeresis'],
        ['Quote', 'i'],
        ['Comma', 'odiaeresis'],
        ['Period', 'ccedilla'],
        ['KeyI', 'idotless'],
        ['Slash', 'period'],
      ];
      for (const [code] of keys) await viewer.page.keyboard.press(code);
      await new Promise((resolve) => setTimeout(resolve, 2_000));
      await asUser(user, ['pkill', '-u', user, '-x', 'xev'], xenv);
      const { stdout } = await xev;
      const typed = [...stdout.matchAll(/KeyPress event[\s\S]*?keysym 0x[0-9a-f]+, ([A-Za-z0-9_]+)\)/g)].map((match) => match[1]);
      assert.deepEqual(typed, keys.map(([, keysym]) => keysym), stdout.slice(-3000));
      await asUser(user, ['setxkbmap', 'us'], xenv);
    });

    test('the service widget moves when its handle is dragged under the window manager', { timeout: 60_000 }, async (t) => {
      if (!needs(t, 'viewer')) return;
      const xenv = { env: { DISPLAY: display } };
      const where = async () => {
        const found = await asUser(user, ['xdotool', 'search', '--name', '^Parlune Service Widget$', 'getwindowgeometry'], xenv);
        const position = found.stdout.match(/Position: (-?\d+),(-?\d+)/);
        assert.ok(position, `the widget window: ${found.stdout}${found.stderr}`);
        return { x: Number(position[1]), y: Number(position[2]) };
      };
      const before = await where();
      // The handle is the widget's left edge beside its first row.
      const handle = { x: before.x + 19, y: before.y + 40 };
      const drag = await asUser(
        user,
        ['xdotool', 'mousemove', '--sync', String(handle.x), String(handle.y), 'mousedown', '1', 'sleep', '0.5', 'mousemove', '--sync', String(handle.x - 150), String(handle.y - 100), 'sleep', '0.5', 'mousemove', '--sync', String(handle.x - 300), String(handle.y - 200), 'sleep', '0.5', 'mouseup', '1'],
        xenv,
      );
      assert.equal(drag.code, 0, drag.stderr);
      const after = await waitFor('the widget moved', async () => {
        const now = await where();
        return Math.abs(now.x - (before.x - 300)) <= 10 && Math.abs(now.y - (before.y - 200)) <= 10 ? now : null;
      }, 10_000).catch(async (error) => {
        throw new Error(`${error.message}: from ${JSON.stringify(before)} it is at ${JSON.stringify(await where())}`);
      });
      assert.ok(after);
    });

    test('the viewer ends the session: the widget goes', { timeout: 60_000 }, async (t) => {
      if (!needs(t, 'viewer')) return;
      const uid = state.uids[user];
      await viewer.page.getByRole('button', { name: 'Kes', exact: true }).click();
      await viewer.page.locator('[data-screen="home"]').waitFor({ timeout: 20_000 });
      await waitFor('the widget gone', async () => (await processesOf(uid, '--widget')).length === 0, 30_000);
    });

    test(`${user}'s files are in her own folders, none in /tmp and none beside the program`, async (t) => {
      if (!needs(t, 'session')) return;
      const folder = `/home/${user}/.config/Parlune`;
      assert.equal((await inside(['stat', '-c', '%a %U', folder])).stdout.trim(), `700 ${user}`);
      const listed = (await inside(['find', folder, '-maxdepth', '1'])).stdout.trim().split('\n');
      assert.ok(listed.some((path) => path.endsWith('/browser')), `the browser profiles are in ${folder}: ${listed}`);
      // Files of the user in the shared temporary folders, other than her X server's.
      const shared = await inside(['find', '/tmp', '/var/tmp', '-user', user, '-not', '-path', '/tmp/.X11-unix*', '-not', '-name', `.X${display.slice(1)}-lock`]);
      assert.deepEqual(shared.stdout.trim().split('\n').filter(Boolean).filter((path) => /parlune|logs\.txt|devices\.json|\.dat$/i.test(path)), [], shared.stdout);
      const packaged = new Set((await inside(['dpkg', '-L', 'parlune-service'])).stdout.trim().split('\n'));
      const present = (await inside(['find', '/opt/parlune'])).stdout.trim().split('\n');
      assert.deepEqual(present.filter((path) => !packaged.has(path) && path !== '/opt/parlune/.env'), [], 'nothing but the package and the administrator\'s .env in /opt/parlune');
    });

    // The service starts its update window when it starts (after an update or a reboot);
    // with the switch off it starts none.
    test('after the switch a restarted service starts no update window', { timeout: 90_000 }, async (t) => {
      if (!needs(t, 'updatesOff')) return;
      const uid = state.uids[user];
      const logBefore = serviceLog().length;
      const earlier = new Set((await processesOf(uid, '--service-update')).map((p) => p.pid));
      const restart = await inside(['systemctl', 'restart', 'parlune.service']);
      assert.equal(restart.code, 0, restart.stderr);
      await waitFor('the service skipping its update window', () => serviceLog().slice(logBefore).includes('[Service] Update check is disabled by user setting, skipping launch'), 30_000).catch((error) => {
        throw new Error(`${error.message} (service log:\n${serviceLog().slice(logBefore).slice(-1500)})`);
      });
      await new Promise((resolve) => setTimeout(resolve, 3_000));
      const started = (await processesOf(uid, '--service-update')).filter((p) => !earlier.has(p.pid));
      assert.deepEqual(started, [], 'no new update window in the session');
    });
  });

  async function failedUnits() {
    const { stdout } = await inside(['systemctl', 'list-units', '--failed', '--plain', '--no-legend', '--no-pager']);
    return stdout.trim().split('\n').filter(Boolean).map((line) => line.split(/\s+/)[0]);
  }

  async function busctlAsUser(args) {
    const uid = state.uids[user];
    const result = await asUser(user, ['busctl', '--user', '--no-pager', ...args], { env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=/run/user/${uid}/bus` } });
    if (result.code !== 0) throw new Error(`busctl ${args.join(' ')}: ${result.stderr}`);
    return result.stdout;
  }

  // The StatusNotifierItem bus name the tray with this PID owns, or null.
  async function trayItems(pid) {
    const names = await busctlAsUser(['list', '--acquired', '--no-legend']).catch(() => '');
    return names.split('\n').map((line) => line.split(/\s+/)).find(([name, owner]) => name.startsWith('org.kde.StatusNotifierItem') && Number(owner) === pid)?.[0] ?? null;
  }
}

// The viewer's data-channel and transport counters and its frame receiver's state.
async function viewerArrivals(page) {
  return page
    .evaluate(async () => {
      const session = window.parluneSession;
      const report = { receiver: {}, stats: [] };
      const receiver = session?.receiver;
      if (receiver) {
        report.receiver = {
          pendingFrame: receiver.pendingFrame ? { expectedChunks: receiver.pendingFrame.expectedChunks, chunks: receiver.pendingFrame.chunks.length } : null,
          waiting: receiver.waiting?.length,
          framesInFlight: receiver.framesInFlight,
          counted: { frames: receiver.stats.frames, bytes: receiver.stats.bytes },
        };
      }
      const pc = session?.peerConnection;
      if (pc?.getStats) {
        for (const entry of (await pc.getStats()).values()) {
          if (entry.type === 'data-channel') report.stats.push({ type: entry.type, label: entry.label, state: entry.state, messagesReceived: entry.messagesReceived, bytesReceived: entry.bytesReceived });
          if (entry.type === 'transport') report.stats.push({ type: entry.type, bytesReceived: entry.bytesReceived, packetsReceived: entry.packetsReceived, dtlsState: entry.dtlsState });
          if (entry.type === 'candidate-pair' && entry.nominated) report.stats.push({ type: entry.type, state: entry.state, bytesReceived: entry.bytesReceived, consentRequestsSent: entry.consentRequestsSent, responsesReceived: entry.responsesReceived });
        }
      }
      report.log = (session?.debugLog ?? []).slice(-25);
      report.frames = (window.parluneRecordedFrames ?? []).slice(-60);
      if (receiver) report.receiver.seqs = { frameSeq: receiver.frameSeq, lastDrawnSeq: receiver.lastDrawnSeq, latestWholeSeq: receiver.latestWholeSeq, generation: receiver.generation };
      const canvas = document.querySelector('canvas');
      if (canvas) report.canvas = { width: canvas.width, height: canvas.height };
      return report;
    })
    .catch((error) => ({ error: String(error) }));
}

// Keeps a record of every frame the viewer's receiver takes: its number, size, whether it
// is a whole picture or tiles, and when its draw settled.
async function recordViewerFrames(page) {
  await page
    .evaluate(() => {
      const receiver = window.parluneSession?.receiver;
      if (!receiver || window.parluneRecordedFrames) return;
      const frames = (window.parluneRecordedFrames = []);
      const started = Date.now();
      const render = receiver.renderFrame.bind(receiver);
      receiver.renderFrame = (bytes, seq) => {
        const entry = { seq, size: bytes.length, head: String.fromCharCode(...bytes.slice(0, 4)).replace(/[^ -~]/g, '.'), at: Date.now() - started };
        frames.push(entry);
        const settled = render(bytes, seq);
        settled.then(() => {
          entry.settled = Date.now() - started;
          entry.drawn = receiver.lastDrawnSeq === seq;
        });
        return settled;
      };
    })
    .catch(() => {});
}
