// End-to-end sessions run inside a private network namespace: Chromium gathers no
// loopback candidates, and test traffic must not reach the machine's real network. The
// namespace has loopback plus a veth pair (10.77.0.1 on this side) with a default route,
// without which browsers gather no candidate at all. Nothing sent inside can leave it.
import { spawn } from 'node:child_process';

export const privateAddress = '10.77.0.1';
const marker = 'PARLUNE_E2E_PRIVATE_NETWORK';

export function insidePrivateNetwork() {
  return process.env[marker] === '1';
}

const setup = [
  'set -e',
  'ip link set lo up',
  'ip link add v0 type veth peer name v1',
  `ip addr add ${privateAddress}/24 dev v0`,
  'ip addr add 10.77.0.2/24 dev v1',
  'ip link set v0 up',
  'ip link set v1 up',
  'ip route add default via 10.77.0.2 dev v0',
  'exec "$0" "$@"',
].join('; ');

// Runs `node --test FILE` inside a fresh namespace and resolves with its exit code and
// output; the output is also passed through as it comes.
export function runTestFileInPrivateNetwork(file, timeoutMs) {
  return runNodeInPrivateNetwork(['--test', '--test-reporter=spec', file], timeoutMs);
}

export function runNodeInPrivateNetwork(nodeArguments, timeoutMs) {
  return new Promise((resolve, reject) => {
    // The inner run is a test run of its own, not a child of the outer one (which would
    // make node skip its files).
    const env = { ...process.env, [marker]: '1' };
    delete env.NODE_TEST_CONTEXT;
    const child = spawn('unshare', ['--net', 'sh', '-c', setup, process.execPath, ...nodeArguments], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    const keep = (chunk) => {
      output += chunk;
      process.stderr.write(chunk);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    const timer = setTimeout(() => child.kill('SIGTERM'), timeoutMs);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}

// A test file whose tests must run inside a private namespace: outside, one test runs the
// file again in a fresh namespace and fails when any test failed there (or none ran);
// inside, defineTests() defines the file's tests.
export async function testsInPrivateNetwork(what, fileUrl, defineTests, timeoutMs = 600_000) {
  if (insidePrivateNetwork()) {
    defineTests();
    return;
  }
  const { test } = await import('node:test');
  const assert = (await import('node:assert/strict')).default;
  const { fileURLToPath } = await import('node:url');
  test(`${what} in a private network namespace`, { timeout: timeoutMs }, async () => {
    const { code, signal, output } = await runTestFileInPrivateNetwork(fileURLToPath(fileUrl), timeoutMs - 20_000);
    assert.equal(code, 0, `the ${what} tests failed inside the namespace (${signal ?? code}):\n${output.slice(-4000)}`);
    assert.match(output, /ℹ pass [1-9]/, `no ${what} test ran inside the namespace:\n${output.slice(-4000)}`);
  });
}
