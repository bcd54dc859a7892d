// A Debian system booted with systemd-nspawn from a copy of the cached tree
// (tests/installed/system-tree): started, entered and powered off for the installed-system
// test. Commands run inside with nsenter into the namespaces of the container's init, so
// they see its /proc, /run and file system and talk to its systemd and logind; whatever must
// belong to the booted system (the user's session) is started by its own systemd.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../../e2e/support/processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const systemTreeScript = resolve(here, 'system-tree');

const insidePath = '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin';

export function elapsed(startedAt) {
  return `${((Date.now() - startedAt) / 1000).toFixed(1)} s`;
}

// Runs a program to its end; resolves with its code and output (never rejects on a
// non-zero exit: the callers say what they expected).
export function runToEnd(command, args, { input, timeoutMs = 120_000, env } = {}) {
  return new Promise((resolveRun, reject) => {
    const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], env: env ?? process.env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolveRun({ code: signal ? `signal ${signal}` : code, stdout, stderr });
    });
    child.stdin.on('error', () => {});
    child.stdin.end(input ?? '');
  });
}

// A fresh copy of the cached tree for this run; prints how long building (first time) and
// copying took.
export async function copySystemTree(deb, copy) {
  const result = await runToEnd(systemTreeScript, [deb, '--copy', copy], { timeoutMs: 3_600_000 });
  process.stderr.write(result.stderr);
  if (result.code !== 0) throw new Error(`system-tree failed (${result.code}):\n${result.stderr.slice(-3000)}`);
  return result.stdout.trim();
}

// The container's init: a descendant of nspawn that is PID 1 of its own PID namespace.
// (Its /proc root link reads "/", being in a mount namespace of its own.)
function findLeader(nspawnPid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      parents.set(Number(entry), {
        parent: Number(status.match(/^PPid:\s*(\d+)/m)?.[1]),
        nspid: status.match(/^NSpid:\s*(.*)$/m)?.[1].trim().split(/\s+/) ?? [],
      });
    } catch {
      // gone meanwhile
    }
  }
  for (const [pid, { nspid }] of parents) {
    if (nspid.length < 2 || nspid[nspid.length - 1] !== '1') continue;
    for (let up = parents.get(pid)?.parent, hops = 0; up && hops < 4; up = parents.get(up)?.parent, hops++) {
      if (up === nspawnPid) return pid;
    }
  }
  return null;
}

// Boots the tree. Resolves once systemd inside has finished starting up, with its state
// ("running" or "degraded"). Throws a BootUnavailable when nspawn ends before systemd runs
// inside (it cannot boot a system on this machine: the only reason the test may skip); a
// system that starts but never finishes starting up is an ordinary failure.
export class BootUnavailable extends Error {}

export async function bootContainer(root, { name }) {
  const startedAt = Date.now();
  const nspawn = spawn(
    'systemd-nspawn',
    ['-D', root, '--register=no', '--keep-unit', '--boot', `--machine=${name}`, '--console=read-only', '--resolv-conf=off', '--timezone=off'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let consoleText = '';
  nspawn.stdout.on('data', (chunk) => (consoleText += chunk));
  nspawn.stderr.on('data', (chunk) => (consoleText += chunk));
  const exited = new Promise((r) => nspawn.on('exit', (code, signal) => r({ code, signal })));
  let ended = null;
  exited.then((result) => (ended = result));

  const container = {
    root,
    name,
    nspawn,
    leader: null,
    console: () => consoleText,
    run: (args, options) => runInside(container, args, options),
    stop: () => stopContainer(container, exited),
  };
  try {
    container.leader = await waitFor(
      'the container to start its init',
      () => {
        if (ended) throw new BootUnavailable(`systemd-nspawn ended (${ended.signal ?? ended.code}) before systemd started:\n${consoleText.slice(-2000)}`);
        return findLeader(nspawn.pid);
      },
      30_000,
    );
  } catch (error) {
    await container.stop();
    if (error instanceof BootUnavailable) throw error;
    throw new Error(`${error.message}\n${consoleText.slice(-2000)}`);
  }
  // systemd's own answer; "starting" until every start-up job is done.
  let state = '';
  try {
    state = await waitFor(
      'systemd in the container to finish starting up',
      async () => {
        if (ended) throw new BootUnavailable(`the container stopped while starting:\n${consoleText.slice(-2000)}`);
        const { stdout } = await container.run(['systemctl', 'is-system-running'], { timeoutMs: 10_000 });
        const value = stdout.trim();
        return ['running', 'degraded'].includes(value) ? value : null;
      },
      90_000,
    );
  } catch (error) {
    const { stdout } = await container.run(['systemctl', 'list-jobs', '--no-pager'], { timeoutMs: 10_000 }).catch(() => ({ stdout: '' }));
    await container.stop();
    if (error instanceof BootUnavailable) throw error;
    throw new Error(`${error.message}; jobs still waiting:\n${stdout}\n${consoleText.slice(-2000)}`);
  }
  container.bootTime = elapsed(startedAt);
  container.state = state;
  return container;
}

// A command inside, as root or as an account of the container (by name), with a clean
// environment of its own. Resolves with { code, stdout, stderr }.
function runInside(container, args, { user, input, env = {}, timeoutMs = 60_000 } = {}) {
  if (!container.leader) throw new Error('the container is not running');
  const home = user ? `/home/${user}` : '/root';
  const environment = Object.entries({ PATH: insidePath, LANG: 'C.UTF-8', HOME: home, USER: user ?? 'root', LOGNAME: user ?? 'root', ...env }).map(
    ([key, value]) => `${key}=${value}`,
  );
  const identity = user ? ['setpriv', `--reuid=${user}`, `--regid=${user}`, '--init-groups', '--'] : [];
  return runToEnd(
    'nsenter',
    ['-t', String(container.leader), '-m', '-u', '-i', '-n', '-p', '-C', '-r', '-w', '--', '/usr/bin/env', '-i', ...environment, ...identity, ...args],
    { input, timeoutMs },
  );
}

// Powers the system off the way an administrator would and waits for nspawn to end; kills
// it when it does not end within the grace time.
async function stopContainer(container, exited) {
  if (container.nspawn.exitCode !== null || container.nspawn.signalCode !== null) return;
  if (container.leader) {
    await container.run(['systemctl', 'poweroff', '--no-block'], { timeoutMs: 10_000 }).catch(() => {});
  } else {
    container.nspawn.kill('SIGTERM');
  }
  const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 30_000))]);
  if (!done) {
    container.nspawn.kill('SIGKILL');
    if (container.leader) {
      try {
        process.kill(container.leader, 'SIGKILL');
      } catch {}
    }
    await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
  }
}

// The copy is gone only when nothing of the container holds it any more: its file system
// is unmounted (lazily, should a process still hold it) and the mount point removed.
export async function removeTree(mount) {
  if (!mount || !mount.startsWith('/var/tmp/parlune-installed-')) throw new Error(`refusing to remove ${mount}`);
  const unmounted = await runToEnd('umount', [mount]);
  if (unmounted.code !== 0) await runToEnd('umount', ['--lazy', mount]);
  rmSync(mount, { recursive: true, force: true });
}

// The lines of `ps` inside: { pid, uid, user, args }.
export async function processesInside(container) {
  const { stdout } = await container.run(['ps', '-eww', '-o', 'pid=,uid=,user:32=,args=']);
  return stdout
    .split('\n')
    .filter((line) => line.trim())
    .map((line) => {
      const [, pid, uid, user, args] = line.match(/^\s*(\d+)\s+(\d+)\s+(\S+)\s+(.*)$/);
      return { pid: Number(pid), uid: Number(uid), user, args };
    });
}
