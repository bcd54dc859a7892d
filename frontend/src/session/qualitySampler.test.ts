// The viewer's connection figures as the session's one-second tick samples them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StatsReportLike } from './connectionQuality';
import { unknownQuality } from './connectionQuality';
import { makeSession, settle, type FakePeer, type Harness } from './testDoubles';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const hostCode = 'HOST2345';
const connectedAs = (role: string, status = 'connected') => ({ myId: 'MINE2345', connected: status === 'connected', status, peerId: hostCode, role });

// A direct session's report at `timestamp` with `bytes` received.
const report = (bytes: number, timestamp: number): StatsReportLike =>
  new Map<string, unknown>([
    ['T1', { id: 'T1', type: 'transport', selectedCandidatePairId: 'P1', bytesReceived: bytes, timestamp }],
    ['P1', { id: 'P1', type: 'candidate-pair', localCandidateId: 'L1', remoteCandidateId: 'R1', currentRoundTripTime: 0.031 }],
    ['L1', { id: 'L1', type: 'local-candidate', candidateType: 'host' }],
    ['R1', { id: 'R1', type: 'remote-candidate', candidateType: 'srflx' }],
  ]);

// Answers getStats with one report per call, a second of 125 000 bytes apart.
function answerSeconds(peer: FakePeer, firstBytes = 0): void {
  let second = 0;
  peer.answerStats = () => {
    second += 1;
    return report(firstBytes + second * 125_000, second * 1000);
  };
}

async function connectedViewer(): Promise<{ h: Harness; peer: FakePeer }> {
  const h = makeSession();
  h.session.setCodeField(hostCode);
  await h.session.connectToDevice();
  vi.advanceTimersByTime(1);
  const peer = h.lastPeer();
  peer.setConnectionState('connected');
  h.bridge.emit('state:update', connectedAs('viewer'));
  return { h, peer };
}

async function tick(h: Harness): Promise<void> {
  h.session.tick();
  await settle();
}

describe('sampling on the tick', () => {
  it('a connected viewer reads its peer connection once a second; the rate comes with the second sample', async () => {
    const { h, peer } = await connectedViewer();
    answerSeconds(peer);
    await tick(h);
    expect(h.session.quality.figures).toEqual({ roundTripMs: 31, receivedKbitPerSecond: null, path: 'direct' });
    await tick(h);
    expect(h.session.quality.figures).toEqual({ roundTripMs: 31, receivedKbitPerSecond: 1000, path: 'direct' });
    expect(peer.statsRequests).toBe(2);
  });

  it.each([
    ['a viewer still connecting', 'viewer', 'connecting'],
    ['a viewer window whose state says host', 'host', 'connected'],
  ])('%s is not sampled', async (_name, role, status) => {
    const { h, peer } = await connectedViewer();
    h.bridge.emit('state:update', connectedAs(role, status));
    await tick(h);
    expect(peer.statsRequests).toBe(0);
    expect(h.session.quality.figures).toEqual(unknownQuality);
  });

  it('a connected host is not sampled', async () => {
    const h = makeSession();
    h.bridge.emit('state:update', connectedAs('host'));
    await h.session.host.acceptOffer('VIEW2345', { type: 'offer', sdp: 'v=0' }, 'udp', false);
    await tick(h);
    expect(h.lastPeer().statsRequests).toBe(0);
  });

  it('figures are cleared when the session ends, and an answer that arrives after the end is dropped', async () => {
    const { h, peer } = await connectedViewer();
    answerSeconds(peer);
    await tick(h);
    let answer = (_: StatsReportLike) => {};
    peer.answerStats = () => new Promise((resolve) => (answer = resolve));
    h.session.tick();
    await h.session.disconnectSession();
    answer(report(9_000_000, 5000));
    await settle();
    expect(h.session.quality.figures).toEqual(unknownQuality);
  });

  it('a slow answer is not asked for again on top of itself', async () => {
    const { h, peer } = await connectedViewer();
    let answer = (_: StatsReportLike) => {};
    peer.answerStats = () => new Promise((resolve) => (answer = resolve));
    await tick(h);
    await tick(h);
    expect(peer.statsRequests).toBe(1);
    answer(report(0, 1000));
    await settle();
    expect(h.session.quality.figures.roundTripMs).toBe(31);
    await tick(h);
    expect(peer.statsRequests).toBe(2);
  });

  it("a reconnection's first sample is not compared with the lost connection's last", async () => {
    const { h, peer } = await connectedViewer();
    answerSeconds(peer, 50_000_000);
    await tick(h);
    peer.setConnectionState('failed');
    vi.advanceTimersByTime(1_000);
    await settle();
    vi.advanceTimersByTime(1);
    const again = h.lastPeer();
    expect(again).not.toBe(peer);
    again.setConnectionState('connected');
    answerSeconds(again);
    await tick(h);
    expect(h.session.quality.figures.receivedKbitPerSecond).toBeNull();
    await tick(h);
    expect(h.session.quality.figures.receivedKbitPerSecond).toBe(1000);
  });
});

describe('a peer connection that cannot be read', () => {
  it.each([
    ['rejects', (peer: FakePeer) => (peer.answerStats = () => Promise.reject(new Error('pc closed')))],
    ['throws at once', (peer: FakePeer) => (peer.getStats = () => {
      throw new Error('pc closed');
    })],
    ['answers with no report', (peer: FakePeer) => (peer.answerStats = () => null as never)],
  ])('%s: the tick goes on with unknown figures, reported once; a good answer brings them back', async (_name, breakStats) => {
    const { h, peer } = await connectedViewer();
    answerSeconds(peer);
    await tick(h);
    const working = { answerStats: peer.answerStats, getStats: peer.getStats };
    breakStats(peer);
    h.session.receiver.stats.count(100);
    await tick(h);
    expect(h.session.stats.fps).toBe(1);
    await tick(h);
    expect(h.session.quality.figures).toEqual(unknownQuality);
    expect(h.logs().filter((line) => line.startsWith('Bağlantı kalitesi okunamadı: '))).toHaveLength(1);
    Object.assign(peer, working);
    await tick(h);
    expect(h.session.quality.figures).toEqual({ roundTripMs: 31, receivedKbitPerSecond: 1000, path: 'direct' });
  });
});
