// What the viewer is told about its request: the wait for the host, the host's refusal,
// the 30-second time-out (before and after an answer) and its own code; and where each
// window's stream figures come from.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeSession, settle, type Harness } from './testDoubles';
import { viewerTexts } from './viewerTexts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const ownCode = 'MINE2345';
const hostCode = 'HOST2345';

async function viewerWithCode(): Promise<Harness> {
  const h = makeSession();
  h.bridge.emit('state:update', { myId: ownCode, connected: false, status: 'idle' });
  return h;
}

async function offerToHost(h: Harness): Promise<void> {
  h.session.setCodeField(hostCode);
  await h.session.connectToDevice();
  vi.advanceTimersByTime(1);
  await settle();
}

async function answer(h: Harness): Promise<void> {
  h.bridge.emit('signaling:answer', { from: hostCode, payload: { type: 'answer', sdp: 'v=0 answer' } });
  await settle();
}

describe('the viewer told about its own code', () => {
  it.each([
    ['as shown', 'MINE2345'],
    ['in lower case with a dash', 'mine-2345'],
    ['with spaces', ' mi ne 23 45 '],
  ])('a code typed %s is refused at once and nothing is offered', async (_name, typed) => {
    const h = await viewerWithCode();
    h.session.setCodeField(typed);
    await h.session.connectToDevice();
    expect(h.session.notice).toBe(viewerTexts.ownCode);
    expect(h.peers).toHaveLength(0);
    expect(h.bridge.callsOf('SendOffer')).toEqual([]);
    expect(h.logs()[0]).toBe('Bağlantı reddedildi: MINE2345 bu cihazın kendi kodu');
  });

  it('another code goes out, and a new attempt clears the last notice', async () => {
    const h = await viewerWithCode();
    h.session.setCodeField(ownCode);
    await h.session.connectToDevice();
    await offerToHost(h);
    expect(h.session.notice).toBeNull();
    expect(h.bridge.callsOf('SendOffer').map(([code]) => code)).toEqual([hostCode]);
  });
});

describe('the viewer waiting for the host', () => {
  let h: Harness;
  beforeEach(async () => {
    h = await viewerWithCode();
    await offerToHost(h);
  });

  it('waits for the host until the answer arrives', async () => {
    expect(h.session.awaitingHost).toBe(true);
    await answer(h);
    expect(h.session.awaitingHost).toBe(false);
  });

  it('does not wait for the host while its password is asked', () => {
    h.session.handlePasswordError('password_required');
    expect(h.session.awaitingHost).toBe(false);
  });

  it('is told when the host refuses, and the notice stays until dismissed', () => {
    h.bridge.emit('signaling:disconnect', { from: hostCode, reason: 'rejected' });
    expect(h.session.notice).toBe(viewerTexts.refused);
    expect(h.session.peerConnection).toBeNull();
    expect(h.session.awaitingHost).toBe(false);
    expect(h.logs()[0]).toBe(`Bağlantı isteği reddedildi: ${hostCode}`);
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([]);
    h.session.dismissNotice();
    expect(h.session.notice).toBeNull();
  });

  it.each([
    ['a disconnect without a reason', { from: hostCode }],
    ['this side ending its own request', null],
    ['a refusal without a sender', { from: '', reason: 'rejected' }],
  ])('tells nothing for %s', (_name, event) => {
    h.bridge.emit('signaling:disconnect', event);
    expect(h.session.notice).toBeNull();
    expect(h.session.peerConnection).toBeNull();
  });

  it.each([
    ['without an answer the host never decided', false, viewerTexts.noAnswer],
    ['with an answer the peers could not meet', true, viewerTexts.notConnected],
  ])('after 30 s: %s', async (_name, answered, told) => {
    if (answered) await answer(h);
    vi.advanceTimersByTime(29_000);
    expect(h.session.notice).toBeNull();
    vi.advanceTimersByTime(1_000);
    await settle();
    expect(h.session.notice).toBe(told);
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([[hostCode]]);
    expect(h.session.peerConnection).toBeNull();
  });

  it('a session that connects is not timed out', async () => {
    await answer(h);
    h.lastPeer().setConnectionState('connected');
    vi.advanceTimersByTime(60_000);
    expect(h.session.notice).toBeNull();
  });
});

describe('the host widget figures', () => {
  const frame = (bytes: number) => btoa('x'.repeat(bytes));

  it('a connected desktop host reports the frames it sent in the last second', async () => {
    const h = makeSession();
    h.bridge.emit('state:update', { myId: ownCode, connected: true, status: 'connected', peerId: 'VIEW2345', role: 'host' });
    await h.session.host.acceptOffer('VIEW2345', { type: 'offer', sdp: 'v=0' }, 'udp', false);
    const channel = h.lastPeer().incomingChannel();
    channel.readyState = 'open';
    for (let i = 0; i < 15; i++) h.session.host.relayFrame(frame(2048));
    h.session.tick();
    expect(h.session.stats).toEqual({ fps: 15, kb: 30 });
    expect(h.bridge.callsOf('ReportStreamStats')).toEqual([[15, 30]]);
    h.session.tick();
    expect(h.bridge.callsOf('ReportStreamStats')).toEqual([[15, 30], [0, 0]]);
  });

  it.each([
    ['a viewer', 'viewer', 'connected'],
    ['a host not yet connected', 'host', 'connecting'],
  ])('%s reports nothing', (_name, role, status) => {
    const h = makeSession();
    h.bridge.emit('state:update', { myId: ownCode, connected: status === 'connected', status, peerId: 'PEER2345', role });
    h.session.tick();
    expect(h.bridge.callsOf('ReportStreamStats')).toEqual([]);
  });

  it("the desktop widget shows its owner's figures, and zero when the owner does not answer", async () => {
    const h = makeSession({ windowKind: 'widget', mode: { widget: true, controlSocket: '/run/user/1000/parlune/desktop-control.sock', peerId: 'VIEW2345', role: 'host' } });
    h.bridge.results.set('GetWidgetParentStats', () => ({ fps: 15, kb: 412 }));
    h.session.tick();
    await settle();
    expect(h.session.stats).toEqual({ fps: 15, kb: 412 });
    h.bridge.fail('GetWidgetParentStats', 'connection refused');
    h.session.tick();
    await settle();
    expect(h.session.stats).toEqual({ fps: 0, kb: 0 });
    expect(h.bridge.callsOf('ReportStreamStats')).toEqual([]);
  });
});
