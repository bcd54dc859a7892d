import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeBase64 } from './base64';
import { clipboardChunkMessages, clipboardChunkPrefix } from './clipboardTransfer';
import { normalizeDeviceCode } from './deviceCode';
import { buildPeerConfig, builtInIceConfig, normalizeIceConfig } from './iceConfig';
import { offerPasswordSalt, PendingProofRuns } from './offerProof';
import { spake2PasswordScalar } from './spake2';
import { makeSession, settle, type Harness } from './testDoubles';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Connects to AB12CD34 and lets the teardown of the start finish, as a browser turn would.
async function connectViewer(h: Harness): Promise<void> {
  h.session.setCodeField('AB12CD34');
  await h.session.connectToDevice();
  vi.advanceTimersByTime(1);
}

const connected = (role: string, peerId = 'AB12CD34') => ({ myId: 'MYCODE22', connected: true, status: 'connected', role, peerId });

describe('device codes and ICE lists', () => {
  it.each([
    ['ab12-cd 34', 'AB12CD34'],
    ['  xyz98765432', 'XYZ98765'],
    ['çğü-1', '1'],
  ])('%s is typed as %s', (typed, shown) => {
    expect(normalizeDeviceCode(typed)).toBe(shown);
  });

  it('keeps a usable TCP list and replaces an empty UDP list by the built-in one', () => {
    const tcp = [{ urls: ['turn:10.0.0.1:3478?transport=tcp'], username: 'u', credential: '' }];
    const lists = normalizeIceConfig({ udp: [{ urls: [] }, { urls: '' as never }], tcp });
    expect(lists.udp).toEqual(builtInIceConfig().udp);
    expect(lists.tcp).toEqual([{ urls: ['turn:10.0.0.1:3478?transport=tcp'], username: 'u' }]);
  });

  it('relay-only mode uses the TCP list and relayed candidates only', () => {
    const lists = builtInIceConfig();
    expect(buildPeerConfig('tcp', lists)).toEqual({ iceServers: lists.tcp, iceCandidatePoolSize: 0, iceTransportPolicy: 'relay' });
    expect(buildPeerConfig('udp', lists)).toEqual({ iceServers: lists.udp, iceCandidatePoolSize: 0 });
    expect(lists.tcp[0].urls).toHaveLength(4);
    expect(lists.udp.filter((s) => String(s.urls).includes(':19302'))).toHaveLength(2);
  });

  it('logs the list lengths, or falls back with the error', async () => {
    const h = makeSession();
    h.bridge.results.set('GetICEConfig', () => ({ udp: [{ urls: ['stun:a:1'] }], tcp: [] }));
    await h.session.loadIceConfig();
    expect(h.logs()[0]).toBe('ICE config: UDP 1, TCP 1');
    h.bridge.fail('GetICEConfig', 'signaling server kapali');
    await h.session.loadIceConfig();
    expect(h.logs()[0]).toBe('ICE config varsayilan: signaling server kapali');
    expect(h.session.ice).toEqual(builtInIceConfig());
  });
});

describe('the viewer connecting to a device', () => {
  let h: Harness;
  beforeEach(() => {
    h = makeSession();
  });

  it('does nothing for an incomplete code', async () => {
    h.session.setCodeField('AB12');
    await h.session.connectToDevice();
    expect(h.peers).toHaveLength(0);
  });

  it('offers over UDP with the data channel and a receive-only audio section', async () => {
    h.session.setCodeField('ab12cd34');
    await h.session.connectToDevice();
    const peer = h.lastPeer();
    expect(peer.config.iceTransportPolicy).toBeUndefined();
    expect(peer.channels.map((c) => c.label)).toEqual(['parlune-screen']);
    expect(peer.events).toEqual(['channel', 'transceiver:audio:recvonly', 'offer']);
    const [code, payload] = h.bridge.callsOf('SendOffer')[0] as [string, string];
    expect(code).toBe('AB12CD34');
    expect(JSON.parse(payload)).toEqual({
      mode: 'udp',
      description: { type: 'offer', sdp: 'v=0 offer' },
      requireConsent: false,
    });
    expect(Object.keys(JSON.parse(payload))).toEqual(['mode', 'description', 'requireConsent']);
    expect(h.logs().reverse()).toEqual(['Bağlantı -> AB12CD34', 'PC oluşturuluyor [viewer/udp]', 'Offer gonderildi']);
  });

  it('logs a failed offer and leaves the 30 s time-out to end the attempt', async () => {
    h.bridge.fail('SendOffer', "signaling server'a bagli degilsiniz");
    await connectViewer(h);
    expect(h.logs()[0]).toBe("Offer: signaling server'a bagli degilsiniz");
    vi.advanceTimersByTime(29_998);
    expect(h.bridge.callsOf('DisconnectPeer')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(h.logs()).toContain('Timeout (30s)');
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([['AB12CD34']]);
  });

  it('buffers candidates until the answer, then applies them in order; a second answer is ignored', async () => {
    await connectViewer(h);
    const peer = h.lastPeer();
    h.bridge.emit('signaling:ice', { from: 'AB12CD34', payload: JSON.stringify({ candidate: 'c1' }) });
    h.bridge.emit('signaling:ice', { from: 'AB12CD34', payload: { candidate: 'c2' } });
    expect(h.logs().slice(0, 2)).toEqual(['ICE buffered (2)', 'ICE buffered (1)']);
    expect(peer.addedCandidates).toEqual([]);
    h.bridge.emit('signaling:answer', { from: 'AB12CD34', payload: JSON.stringify({ type: 'answer', sdp: 'x' }) });
    await settle();
    expect(peer.remoteDescription).toEqual({ type: 'answer', sdp: 'x' });
    expect(peer.addedCandidates).toEqual([{ candidate: 'c1' }, { candidate: 'c2' }]);
    h.bridge.emit('signaling:ice', { from: 'AB12CD34', payload: { candidate: 'c3' } });
    await settle();
    expect(peer.addedCandidates).toHaveLength(3);
    h.bridge.emit('signaling:answer', { from: 'AB12CD34', payload: { type: 'answer', sdp: 'y' } });
    await settle();
    expect(h.logs()[0]).toBe('PC zaten stable durumda, duplicate answer yoksayılıyor');
    expect(peer.remoteDescription).toEqual({ type: 'answer', sdp: 'x' });
  });

  it('reports a rejected answer and a rejected candidate', async () => {
    await connectViewer(h);
    const peer = h.lastPeer();
    peer.failRemoteDescription = new Error('bad sdp');
    h.bridge.emit('signaling:answer', { from: 'AB12CD34', payload: { type: 'answer', sdp: '' } });
    await settle();
    expect(h.logs()[0]).toBe('setRemoteDesc: bad sdp');
    peer.failRemoteDescription = null;
    h.bridge.emit('signaling:answer', { from: 'AB12CD34', payload: { type: 'answer', sdp: 'x' } });
    await settle();
    peer.rejectCandidates = true;
    h.bridge.emit('signaling:ice', { from: 'AB12CD34', payload: { candidate: 'bad' } });
    await settle();
    expect(h.logs()[0]).toBe('ICE add: bad candidate');
  });

  it('sends its local candidates, and describes candidate errors', async () => {
    await connectViewer(h);
    const peer = h.lastPeer();
    peer.gather({ type: 'host', protocol: 'udp', candidate: 'candidate:x' });
    peer.gather({ type: 'relay', protocol: null as never, candidate: 'candidate:y' });
    peer.gather(null);
    expect(h.bridge.callsOf('SendICECandidate')).toEqual([
      ['AB12CD34', JSON.stringify({ candidate: 'candidate:x' })],
      ['AB12CD34', JSON.stringify({ candidate: 'candidate:y' })],
    ]);
    expect(h.logs().slice(0, 2)).toEqual(['ICE [udp]: relay/unknown', 'ICE [udp]: host/udp']);
    peer.onicecandidateerror?.({ errorCode: 701 });
    expect(h.logs()[0]).toBe('ICE error [udp]: 701');
    peer.onicecandidateerror?.({ errorText: 'unreachable', url: 'stun:a:1' });
    expect(h.logs()[0]).toBe('ICE error [udp]: - unreachable stun:a:1');
  });

  it('sends candidates gathered before the offer has gone out only after it, in their order', async () => {
    let offerSent = () => {};
    h.bridge.results.set('SendOffer', () => new Promise<void>((resolve) => (offerSent = resolve)));
    h.session.setCodeField('AB12CD34');
    const connecting = h.session.connectToDevice();
    await settle();
    const peer = h.lastPeer();
    peer.gather({ type: 'host', protocol: 'udp', candidate: 'candidate:a' });
    peer.gather({ type: 'srflx', protocol: 'udp', candidate: 'candidate:b' });
    expect(h.bridge.callsOf('SendICECandidate')).toEqual([]);
    offerSent();
    await connecting;
    peer.gather({ type: 'relay', protocol: 'udp', candidate: 'candidate:c' });
    const order = h.bridge.calls.filter((c) => c.method === 'SendOffer' || c.method === 'SendICECandidate');
    expect(order.map((c) => (c.method === 'SendOffer' ? 'offer' : JSON.parse(String(c.args[1])).candidate))).toEqual([
      'offer',
      'candidate:a',
      'candidate:b',
      'candidate:c',
    ]);
  });

  it('marks the session connected, then announces its stream height when the channel opens', async () => {
    await connectViewer(h);
    const peer = h.lastPeer();
    peer.setConnectionState('connected');
    expect(h.bridge.callsOf('SetConnected')).toEqual([['AB12CD34', 'viewer']]);
    vi.advanceTimersByTime(60_000);
    expect(h.logs()).not.toContain('Timeout (30s)');
    h.session.input.selectedDisplay = 1;
    peer.channels[0].open();
    expect(h.bridge.callsOf('OnDataChannelOpen')).toEqual([['viewer']]);
    expect(peer.channels[0].texts()).toEqual(['quality:0', 'display:1']);
  });
});

describe('the password dialog', () => {
  const fingerprinted = 'v=0 offer\r\na=fingerprint:sha-256 0A:1B:2C\r\n';

  // The host's side of the run, as a host with this password would start it.
  async function hostRun(password: string) {
    const runs = new PendingProofRuns();
    const share = runs.start('MYCODE22', await spake2PasswordScalar(password, offerPasswordSalt('AB12CD34')), 'AB12CD34');
    return { runs, share };
  }

  it.each([
    ['password_required', 'Bu uzak servise bağlanmak için şifre girmelisiniz:'],
    ['invalid_password', 'Geçersiz şifre! Lütfen tekrar deneyin:'],
  ])('%s opens the dialog with its text and stops the clock', async (reason, message) => {
    const h = makeSession();
    await connectViewer(h);
    h.bridge.emit('signaling:password_error', { reason, spake2: { share: 'QUJD' } });
    expect(h.session.passwordDialog).toEqual({ open: true, message });
    vi.advanceTimersByTime(60_000);
    expect(h.logs()).not.toContain('Timeout (30s)');
  });

  it('still takes the reason alone, as a text', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.bridge.emit('signaling:password_error', 'invalid_password');
    expect(h.session.passwordDialog).toEqual({ open: true, message: 'Geçersiz şifre! Lütfen tekrar deneyin:' });
  });

  it('offers again with a proof of the password that the host accepts, never the password, bounded by a new 30 s', async () => {
    const h = makeSession({ offerSdp: fingerprinted });
    h.session.setState({ myId: 'MYCODE22', connected: false, status: 'idle' });
    await connectViewer(h);
    const host = await hostRun('gizli-parola-1');
    h.bridge.emit('signaling:password_error', { reason: 'password_required', spake2: { share: host.share } });
    h.session.setPasswordField('gizli-parola-1');
    await h.session.reconnectWithPassword();
    expect(h.session.passwordDialog.open).toBe(false);
    expect(h.session.passwordField).toBe('');
    expect(h.peers).toHaveLength(2);
    expect(h.peers[0].closed).toBe(true);
    expect(h.peers[1].events).toEqual(['channel', 'transceiver:audio:recvonly', 'offer']);
    const sent = h.bridge.callsOf('SendOffer')[1][1] as string;
    expect(sent).not.toContain('gizli-parola-1');
    const payload = JSON.parse(sent);
    expect(Object.keys(payload)).toEqual(['mode', 'description', 'requireConsent', 'spake2']);
    expect(host.runs.accepts('MYCODE22', payload.spake2, payload.description.sdp)).toBe(true);
    expect(h.logs().slice(0, 1)).toEqual(['Offer gonderildi (Şifreli)']);
    expect(h.logs()).toContain('Yeniden bağlanılıyor (Şifreli) -> AB12CD34');
    vi.advanceTimersByTime(30_000);
    await settle();
    expect(h.logs()).toContain('Timeout (30s)');
  });

  it.each([
    ['a wrong password', { typed: 'yanlis-parola', viewerCode: 'MYCODE22' }],
    ['a proof from another code', { typed: 'gizli-parola-1', viewerCode: 'OTHER333' }],
  ])('a proof with %s is refused by the host', async (_name, { typed, viewerCode }) => {
    const h = makeSession({ offerSdp: fingerprinted });
    h.session.setState({ myId: viewerCode, connected: false, status: 'idle' });
    await connectViewer(h);
    const host = await hostRun('gizli-parola-1');
    h.bridge.emit('signaling:password_error', { reason: 'password_required', spake2: { share: host.share } });
    h.session.setPasswordField(typed);
    await h.session.reconnectWithPassword();
    const payload = JSON.parse(h.bridge.callsOf('SendOffer')[1][1] as string);
    expect(host.runs.accepts('MYCODE22', payload.spake2, payload.description.sdp)).toBe(false);
  });

  it('uses a share once: the next refusal brings the next', async () => {
    const h = makeSession({ offerSdp: fingerprinted });
    await connectViewer(h);
    h.bridge.emit('signaling:password_error', { reason: 'password_required', spake2: { share: (await hostRun('x')).share } });
    h.session.setPasswordField('gizli-parola-1');
    await h.session.reconnectWithPassword();
    h.bridge.emit('signaling:password_error', { reason: 'invalid_password' });
    h.session.setPasswordField('gizli-parola-2');
    await h.session.reconnectWithPassword();
    const third = JSON.parse(h.bridge.callsOf('SendOffer')[2][1] as string);
    expect(third.spake2).toBeUndefined();
    expect(third.password).toBeUndefined();
    expect(h.logs()).toContain('Şifre kanıtı: uzak cihaz SPAKE2 payı göndermedi');
    expect(h.logs()[0]).toBe('Offer gonderildi');
  });

  it.each([
    ['a share that is no base64', 'v=0 offer\r\na=fingerprint:sha-256 0A\r\n', '%%%'],
    ['an offer without a fingerprint', 'v=0 offer', ''],
  ])('offers without a proof after %s, and says why', async (_name, offerSdp, badShare) => {
    const h = makeSession({ offerSdp });
    await connectViewer(h);
    const share = badShare || (await hostRun('x')).share;
    h.bridge.emit('signaling:password_error', { reason: 'password_required', spake2: { share } });
    h.session.setPasswordField('gizli-parola-1');
    await h.session.reconnectWithPassword();
    const payload = JSON.parse(h.bridge.callsOf('SendOffer')[1][1] as string);
    expect(payload.spake2).toBeUndefined();
    expect(JSON.stringify(payload)).not.toContain('gizli-parola-1');
    expect(h.logs().find((line) => line.startsWith('Şifre kanıtı: spake2'))).toBeDefined();
  });

  it('sends nothing when the attempt was cancelled while the password was being stretched', async () => {
    const h = makeSession({ offerSdp: fingerprinted });
    await connectViewer(h);
    h.bridge.emit('signaling:password_error', { reason: 'password_required', spake2: { share: (await hostRun('x')).share } });
    h.session.setPasswordField('gizli-parola-1');
    const offering = h.session.reconnectWithPassword();
    await settle();
    h.session.teardownSession();
    await offering;
    expect(h.bridge.callsOf('SendOffer')).toHaveLength(1);
  });

  it('cancelling disconnects', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.bridge.emit('signaling:password_error', { reason: 'password_required', spake2: { share: 'QUJD' } });
    h.session.setPasswordField('x');
    h.session.cancelPassword();
    await settle();
    expect(h.session.passwordField).toBe('');
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([['AB12CD34']]);
    expect(h.session.peerConnection).toBeNull();
  });
});

describe('reconnection attempts and teardown', () => {
  it('tries three times after an established session fails, then disconnects', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.lastPeer().setConnectionState('connected');
    for (const attempt of [1, 2, 3]) {
      h.lastPeer().setConnectionState('failed');
      expect(h.logs()[0]).toBe(`Bağlantı koptu, yeniden bağlanılıyor (Deneme ${attempt}/3)...`);
      vi.advanceTimersByTime(1_000);
      await settle();
      vi.advanceTimersByTime(1);
      expect(h.peers).toHaveLength(attempt + 1);
      expect(h.lastPeer().events).toContain('transceiver:audio:recvonly');
    }
    h.lastPeer().setConnectionState('failed');
    await settle();
    expect(h.logs()).toContain('Bağlantı koptu [viewer/failed], disconnect gönderiliyor');
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([['AB12CD34']]);
    expect(h.bridge.callsOf('SetConnected')).toHaveLength(1);
  });

  it('a reconnection that reaches connected starts the count again', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.lastPeer().setConnectionState('connected');
    h.lastPeer().setConnectionState('failed');
    vi.advanceTimersByTime(1_000);
    await settle();
    vi.advanceTimersByTime(1);
    h.lastPeer().setConnectionState('connected');
    expect(h.session.retryCount).toBe(0);
    h.lastPeer().setConnectionState('failed');
    expect(h.logs()[0]).toBe('Bağlantı koptu, yeniden bağlanılıyor (Deneme 1/3)...');
  });

  it('a viewer that only watches keeps watching through a reconnection attempt, and a new session starts in control', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.lastPeer().setConnectionState('connected');
    h.session.input.setViewOnly(true);
    h.lastPeer().setConnectionState('failed');
    vi.advanceTimersByTime(1_000);
    await settle();
    vi.advanceTimersByTime(1);
    expect(h.peers).toHaveLength(2);
    expect(h.session.input.viewOnly).toBe(true);
    await h.session.disconnectSession();
    expect(h.session.input.viewOnly).toBe(false);
  });

  it('a connection that never connected is disconnected at once when it fails', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.lastPeer().setConnectionState('failed');
    await settle();
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([['AB12CD34']]);
  });

  it('closing the channel during a teardown sends no second disconnect', async () => {
    const h = makeSession();
    await connectViewer(h);
    const channel = h.lastPeer().channels[0];
    channel.open();
    await h.session.disconnectSession();
    vi.advanceTimersByTime(10);
    await settle();
    expect(h.logs()).toContain('DataChannel kapandı');
    expect(h.bridge.callsOf('DisconnectPeer')).toHaveLength(1);
    expect(h.bridge.callsOf('StopScreenStream').length).toBeGreaterThan(0);
    expect(h.session.tearingDown).toBe(false);
  });

  it('a channel closed by the remote side disconnects; a failed Disconnect is logged and still tears down', async () => {
    const h = makeSession();
    h.bridge.fail('DisconnectPeer', 'disconnect signal failed');
    await connectViewer(h);
    const channel = h.lastPeer().channels[0];
    channel.open();
    channel.readyState = 'closed';
    channel.onclose?.({});
    await settle();
    expect(h.logs()).toContain('Disconnect: disconnect signal failed');
    expect(h.session.peerConnection).toBeNull();
  });

  it('picks the peer to disconnect from the session state first', async () => {
    const h = makeSession({ mode: { widget: true, controlSocket: '', peerId: 'WIDGET22', role: 'host' } });
    h.session.setCodeField('FIELD222');
    h.bridge.emit('state:update', { myId: 'M', connected: false, status: 'connecting', peerId: 'st-ate-234' });
    await h.session.disconnectSession();
    h.bridge.emit('state:update', { myId: 'M', connected: false, status: 'idle' });
    await h.session.disconnectSession();
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([['STATE234'], ['WIDGET22']]);
    const plain = makeSession();
    await plain.session.disconnectSession();
    expect(plain.bridge.callsOf('Disconnect')).toHaveLength(1);
  });

  it('a remote disconnect tears down without sending anything', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.bridge.emit('signaling:disconnect', { from: 'AB12CD34' });
    expect(h.logs()[0]).toBe('Disconnect');
    expect(h.session.peerConnection).toBeNull();
    expect(h.bridge.callsOf('DisconnectPeer')).toHaveLength(0);
  });

  it('plays the host sound muted until the user turns it on', async () => {
    const h = makeSession();
    await connectViewer(h);
    h.lastPeer().ontrack?.({ track: { kind: 'audio' }, streams: [] });
    expect(h.logs()[0]).toBe('Track alındı: audio');
    expect(h.session.audio).not.toBeNull();
    expect(h.session.input.soundOn).toBe(false);
    const audio = h.session.audio!;
    h.session.teardownSession();
    expect(audio.remove).toHaveBeenCalled();
  });
});

describe('clipboard transfers in a viewer session', () => {
  async function openViewer(h: Harness) {
    await connectViewer(h);
    const channel = h.lastPeer().channels[0];
    channel.open();
    await settle();
    return channel;
  }
  // 200,000 bytes from the host, in chunks.
  const hostCopy = [...clipboardChunkMessages(9, { type: 'text/plain', bytes: new Uint8Array(200_000).fill(0x41) })];
  const refusals = (channel: { texts(): string[] }) => channel.texts().filter((text) => text.startsWith('clipboard-refused:'));

  it.each([
    ['names a limit: it holds', () => 100_000, ['clipboard-refused:{"id":9,"reason":"too-large","size":200000,"limit":100000}'], null],
    ['cannot be asked: the default holds', () => Promise.reject(new Error('no such method')), [], 'Pano sınırı okunamadı (no such method): 8,0 MB'],
    ['answers no limit: the default holds', () => 0, [], 'Pano sınırı geçersiz (0): 8,0 MB'],
  ])('the program is asked for the clipboard limit once a session; when it %s', async (_name, answer, answered, logged) => {
    const h = makeSession();
    h.bridge.results.set('runtime:ClipboardMaxBytes', answer);
    const channel = await openViewer(h);
    expect(h.bridge.callsOf('runtime:ClipboardMaxBytes')).toHaveLength(1);
    for (const message of hostCopy) channel.deliver(message);
    expect(refusals(channel)).toEqual(answered);
    expect(h.clipboard.writes).toHaveLength(answered.length === 0 ? 1 : 0);
    if (logged) expect(h.logs()).toContain(logged);
  });

  // Two pictures of a few chunks each: a PNG file's signature, then their own bytes.
  function fakePng(fill: number): Uint8Array {
    const png = new Uint8Array(60_000).fill(fill);
    png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    return png;
  }
  const chunks = (channel: { texts(): string[] }) => channel.texts().filter((text) => text.startsWith(clipboardChunkPrefix));

  it("a picture from the host goes on the system clipboard as base64 and is not sent back; the viewer's next picture is", async () => {
    const h = makeSession();
    const channel = await openViewer(h);
    h.bridge.emit('state:update', connected('viewer'));
    const hostPicture = fakePng(3);
    for (const message of clipboardChunkMessages(9, { type: 'image/png', bytes: hostPicture })) channel.deliver(message);
    await settle();
    expect(h.bridge.callsOf('runtime:ClipboardSetPng')).toEqual([[encodeBase64(hostPicture)]]);
    h.bridge.results.set('runtime:ClipboardGetPng', () => encodeBase64(hostPicture));
    await h.session.input.syncClipboardToHost();
    expect(chunks(channel)).toEqual([]);
    const viewerPicture = fakePng(4);
    h.bridge.results.set('runtime:ClipboardGetPng', () => encodeBase64(viewerPicture));
    await h.session.input.syncClipboardToHost();
    expect(chunks(channel)).toEqual([...clipboardChunkMessages(1, { type: 'image/png', bytes: viewerPicture })]);
  });

  it('a picture the program hands over as something other than base64 is logged and not sent', async () => {
    const h = makeSession();
    const channel = await openViewer(h);
    h.bridge.emit('state:update', connected('viewer'));
    h.bridge.results.set('runtime:ClipboardGetPng', () => 'bu base64 değil');
    await h.session.input.syncClipboardToHost();
    expect(h.logs()[0]).toBe('Pano resmi okunamadı: not standard base64 with padding');
    expect(chunks(channel)).toEqual([]);
  });

  it("the host's refusal is shown over the window under the clipboard's title, and logged", async () => {
    const h = makeSession();
    const channel = await openViewer(h);
    channel.deliver('clipboard-refused:{"id":1,"reason":"too-large","size":12582912,"limit":8388608}');
    expect(h.session.notice).toBe('Pano içeriği gönderilmedi: 12,0 MB, karşı tarafın sınırı 8,0 MB');
    expect(h.session.noticeTitle).toBe('Pano aktarılamadı');
    expect(h.logs()[0]).toBe('Pano içeriği gönderilmedi: 12,0 MB, karşı tarafın sınırı 8,0 MB');
    h.session.dismissNotice();
    h.session.setCodeField('OWN00000');
    h.bridge.emit('state:update', { myId: 'OWN00000', connected: false, status: 'idle' });
    await h.session.connectToDevice();
    expect(h.session.noticeTitle).toBe('Bağlantı kurulamadı');
  });
});

describe('the main window as host', () => {
  it('opens the widget when it becomes a connected host and logs why it could not', async () => {
    const h = makeSession();
    h.bridge.fail('OpenWidget', 'OpenWidget is not available in this build yet');
    h.bridge.emit('state:update', connected('host'));
    h.bridge.emit('state:update', connected('host'));
    await settle();
    expect(h.bridge.callsOf('OpenWidget')).toHaveLength(1);
    expect(h.logs()[0]).toBe('Widget: OpenWidget is not available in this build yet');
    const widget = makeSession({ windowKind: 'widget' });
    widget.bridge.emit('state:update', connected('host'));
    expect(widget.bridge.callsOf('OpenWidget')).toHaveLength(0);
  });
});
