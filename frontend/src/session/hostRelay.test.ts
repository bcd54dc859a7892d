import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { decodeBase64 } from './base64';
import { encodeBase64 } from './base64';
import { clipboardChunkMessages, type ClipboardContent } from './clipboardTransfer';
import { leadingInteger, readOfferPayload, sendBufferLimit } from './hostRelay';
import { proofLifetimeMs, proveOffer } from './offerProof';
import { FakeChannel, makeSession, settle, type Harness } from './testDoubles';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const description = { type: 'offer', sdp: 'v=0 viewer\r\na=fingerprint:sha-256 0A:1B\r\n' };
const offer = (fields: Record<string, unknown>) => ({ from: 'VIEWER22', payload: JSON.stringify({ mode: 'udp', description, ...fields }) });

function openChannel(): FakeChannel {
  const channel = new FakeChannel();
  channel.readyState = 'open';
  return channel;
}

describe('offer payloads and numbers', () => {
  it('reads missing fields as UDP, consent required, no proof; a bare description is the description', () => {
    expect(readOfferPayload({ type: 'offer', sdp: 's' })).toEqual({
      mode: 'udp',
      description: { type: 'offer', sdp: 's' },
      requireConsent: true,
      proof: null,
    });
    expect(readOfferPayload('{"mode":"tcp","description":{"type":"offer"},"requireConsent":false,"spake2":{"share":"QQ==","confirm":"Qg=="}}')).toMatchObject({
      mode: 'tcp',
      requireConsent: false,
      proof: { share: 'QQ==', confirm: 'Qg==' },
    });
    // A password in the clear is no proof.
    expect(readOfferPayload('{"description":{"type":"offer"},"password":"p"}').proof).toBeNull();
  });

  it.each([
    ['720', 720],
    [' 720', 720],
    ['720abc', 720],
    ['-5', -5],
    ['abc', null],
    ['', null],
  ])('leadingInteger(%j) is %j', (text, value) => {
    expect(leadingInteger(text)).toBe(value);
  });

  it.each([
    [0, 1_048_576],
    [240, 204_800],
    [360, 204_800],
    [480, 1_048_576],
    [720, 1_048_576],
  ])('send-buffer limit for height %i is %i', (height, limit) => {
    expect(sendBufferLimit(height)).toBe(limit);
  });
});

describe('deciding on an incoming offer', () => {
  let h: Harness;
  beforeEach(() => {
    h = makeSession();
  });

  // The share of the host's newest refusal.
  function refusalShare(): string {
    const errors = h.bridge.callsOf('SendSignalingError');
    return JSON.parse(errors.at(-1)![1] as string).spake2.share;
  }
  // What a viewer does: an offer without a proof, then the proof against the refusal's share.
  async function proofFor(password: string, sdp = description.sdp) {
    await h.session.host.handleIncomingOffer(offer({ requireConsent: false }));
    return proveOffer(password, 'VIEWER22', 'HOST1234', refusalShare(), sdp);
  }

  it.each([
    ['consent asked for', async () => ({ requireConsent: true, spake2: await proofFor('secret') }), 'secret', 'ask'],
    ['no stored password', async () => ({ requireConsent: false }), '', 'ask'],
    ['right password', async () => ({ requireConsent: false, spake2: await proofFor('secret') }), 'secret', 'accept'],
    ['wrong password', async () => ({ requireConsent: false, spake2: await proofFor('nope') }), 'secret', 'invalid_password'],
    [
      'proof made for another description',
      async () => ({ requireConsent: false, spake2: await proofFor('secret', 'v=0\r\na=fingerprint:sha-256 FF:FF\r\n') }),
      'secret',
      'invalid_password',
    ],
    ['missing proof', async () => ({ requireConsent: false }), 'secret', 'password_required'],
    ['password in the clear', async () => ({ requireConsent: false, password: 'secret' }), 'secret', 'password_required'],
  ])('%s', async (_name, fields, stored, outcome) => {
    h.session.setState({ myId: 'HOST1234', connected: false, status: 'idle' });
    h.bridge.results.set('GetServicePassword', () => stored);
    const payload = await fields();
    h.bridge.calls = [];
    await h.session.host.handleIncomingOffer(offer(payload));
    await settle();
    expect(h.logs()).toContain('Offer alındı: VIEWER22');
    if (outcome === 'ask') {
      expect(h.session.host.inboundRequest).toEqual({ from: 'VIEWER22', description, mode: 'udp' });
      expect(h.peers).toHaveLength(0);
    } else if (outcome === 'accept') {
      expect(h.logs()).toContain('Şifre doğrulandı: VIEWER22 baglantisi otomatik onaylaniyor');
      expect(h.bridge.callsOf('SendAnswer')).toEqual([['VIEWER22', JSON.stringify({ type: 'answer', sdp: 'v=0 answer' })]]);
      expect(h.bridge.callsOf('SendSignalingError')).toEqual([]);
    } else {
      expect(h.logs()[0]).toBe('Geçersiz şifre denemesi: VIEWER22');
      const errors = h.bridge.callsOf('SendSignalingError');
      expect(errors).toHaveLength(1);
      const [to, json] = errors[0] as [string, string];
      expect(to).toBe('VIEWER22');
      const refusal = JSON.parse(json);
      expect(Object.keys(refusal)).toEqual(['reason', 'spake2']);
      expect(refusal.reason).toBe(outcome);
      expect(decodeBase64(refusal.spake2.share)).toHaveLength(65);
      expect(json).not.toContain(stored);
      expect(h.peers).toHaveLength(0);
      expect(h.session.host.inboundRequest).toBeNull();
    }
  });

  it('accepts a proof once, and not after its run has expired', async () => {
    let now = Date.parse('2026-01-01T00:00:00Z');
    h = makeSession({ deps: { now: () => new Date(now) } });
    h.session.setState({ myId: 'HOST1234', connected: false, status: 'idle' });
    h.bridge.results.set('GetServicePassword', () => 'secret');
    const proof = await proofFor('secret');
    await h.session.host.handleIncomingOffer(offer({ requireConsent: false, spake2: proof }));
    expect(h.bridge.callsOf('SendAnswer')).toHaveLength(1);
    await h.session.host.handleIncomingOffer(offer({ requireConsent: false, spake2: proof }));
    expect(h.bridge.callsOf('SendAnswer')).toHaveLength(1);
    expect(JSON.parse(h.bridge.callsOf('SendSignalingError').at(-1)![1] as string).reason).toBe('invalid_password');

    const late = await proveOffer('secret', 'VIEWER22', 'HOST1234', refusalShare(), description.sdp);
    now += proofLifetimeMs + 1;
    await h.session.host.handleIncomingOffer(offer({ requireConsent: false, spake2: late }));
    expect(h.bridge.callsOf('SendAnswer')).toHaveLength(1);
    expect(JSON.parse(h.bridge.callsOf('SendSignalingError').at(-1)![1] as string).reason).toBe('invalid_password');
    expect(h.session.host.proofRuns.size).toBe(1);
  });

  it('asks the user when the stored password cannot be read', async () => {
    h.bridge.fail('GetServicePassword', 'service password store unreadable');
    await h.session.host.handleIncomingOffer(offer({ requireConsent: false }));
    expect(h.session.host.inboundRequest).toMatchObject({ from: 'VIEWER22' });
    expect(h.bridge.callsOf('SendSignalingError')).toHaveLength(0);
  });

  it('answers an accepted request with the logged steps and no track of its own', async () => {
    await h.session.host.handleIncomingOffer(offer({ requireConsent: true }));
    h.bridge.emit('signaling:ice', { from: 'VIEWER22', payload: { candidate: 'early' } });
    await h.session.host.acceptInboundRequest();
    const peer = h.lastPeer();
    expect(peer.remoteDescription).toEqual(description);
    expect(peer.transceivers).toEqual([]);
    expect(peer.addedCandidates).toEqual([{ candidate: 'early' }]);
    expect(h.logs().reverse().slice(1)).toEqual([
      'Kabul: VIEWER22 [udp]',
      'PC oluşturuluyor [host/udp]',
      'ICE buffered (1)',
      'Remote description ayarlaniyor',
      'Answer olusturuluyor',
      'Answer signaling ile gonderiliyor',
      'Answer gonderildi',
    ]);
    expect(h.session.host.inboundRequest).toBeNull();
  });

  it('keeps candidates that overtook their offer and drops those of an earlier offer from the same viewer', async () => {
    const withUfrag = (ufrag: string) => ({ type: 'offer', sdp: `v=0\r\na=ice-ufrag:${ufrag}\r\n` });
    const candidate = (name: string, ufrag?: string) => ({ candidate: name, ...(ufrag ? { usernameFragment: ufrag } : {}) });
    const emit = (from: string, c: unknown) => h.bridge.emit('signaling:ice', { from, payload: c });
    // The first offer, refused for its missing password proof; its candidates arrive after it.
    h.bridge.results.set('GetServicePassword', () => 'gizli');
    await h.session.host.handleIncomingOffer({ from: 'VIEWER22', payload: { mode: 'udp', description: withUfrag('u1'), requireConsent: false } });
    emit('VIEWER22', candidate('old', 'u1'));
    // The second offer's first candidates overtake it; another viewer's are not its own.
    emit('VIEWER22', candidate('early', 'u2'));
    emit('OTHER333', candidate('foreign', 'u2'));
    await h.session.host.handleIncomingOffer({ from: 'VIEWER22', payload: { mode: 'udp', description: withUfrag('u2'), requireConsent: true } });
    emit('VIEWER22', candidate('while-asking', 'u2'));
    emit('VIEWER22', candidate('unnamed'));
    await h.session.host.acceptInboundRequest();
    expect(h.lastPeer().addedCandidates).toEqual([candidate('early', 'u2'), candidate('while-asking', 'u2'), candidate('unnamed')]);
  });

  it('a rejected request disconnects the sender as refused and forgets it', async () => {
    await h.session.host.handleIncomingOffer(offer({}));
    h.session.host.rejectInboundRequest();
    expect(h.session.host.inboundRequest).toBeNull();
    expect(h.bridge.callsOf('RejectPeer')).toEqual([['VIEWER22']]);
  });

  it('logs a failed answer and keeps the time-out armed', async () => {
    h.bridge.fail('SendAnswer', "signaling server'a bagli degilsiniz");
    await h.session.host.acceptOffer('VIEWER22', description, 'tcp', false);
    expect(h.logs()[0]).toBe("Accept: signaling server'a bagli degilsiniz");
    vi.advanceTimersByTime(30_000);
    await settle();
    expect(h.logs()).toContain('TCP timeout (30s)');
    expect(h.bridge.callsOf('DisconnectPeer')).toEqual([['VIEWER22']]);
  });

  it('the service widget accepts an offer without consent on its own', async () => {
    const widget = makeSession({ windowKind: 'serviceWidget' });
    await widget.session.host.handleIncomingOffer(offer({ requireConsent: false }));
    expect(widget.logs()).toContain('Otomatik onay (Servis): VIEWER22 baglantisi kabul ediliyor');
    expect(widget.bridge.callsOf('ClientLog').map(([text]) => text)).toContain('Kabul: VIEWER22 [udp]');
    widget.bridge.results.set('PollWidgetICE', () => [JSON.stringify({ candidate: 'p1' })]);
    vi.advanceTimersByTime(300);
    await settle();
    expect(widget.lastPeer().addedCandidates).toEqual([{ candidate: 'p1' }]);
    widget.session.teardownSession();
    vi.advanceTimersByTime(1_000);
    expect(widget.bridge.callsOf('PollWidgetICE')).toHaveLength(1);
  });
});

describe('the UDP to TCP fallback', () => {
  async function acceptedOverUdp(h: Harness) {
    await h.session.host.acceptOffer('VIEWER22', description, 'udp', false);
    vi.advanceTimersByTime(1);
    return h.lastPeer();
  }

  it('waits for the TCP offer after UDP fails, without a disconnect, and accepts it relayed without asking', async () => {
    const h = makeSession();
    const udp = await acceptedOverUdp(h);
    udp.setConnectionState('failed');
    expect(h.logs()[0]).toBe('UDP bağlantısı başarısız oldu, TCP fallback için bekleniyor (VIEWER22)');
    expect(h.session.pendingFallbackPeer).toBe('VIEWER22');
    await h.session.host.handleIncomingOffer(offer({ mode: 'tcp', requireConsent: true }));
    await settle();
    expect(h.session.host.inboundRequest).toBeNull();
    const tcp = h.lastPeer();
    expect(tcp).not.toBe(udp);
    expect(tcp.config.iceTransportPolicy).toBe('relay');
    expect(h.logs()).toContain('TCP fallback: UDP iptal, TCP deneniyor (VIEWER22)');
    expect(h.logs()).toContain('TCP answer gonderildi');
    expect(h.bridge.callsOf('DisconnectPeer')).toHaveLength(0);
    expect(h.bridge.callsOf('Disconnect')).toHaveLength(0);
  });

  it('gives UDP 15 s, then waits; a channel closing meanwhile sends no disconnect', async () => {
    const h = makeSession();
    const udp = await acceptedOverUdp(h);
    const channel = udp.incomingChannel();
    channel.readyState = 'closed';
    channel.onclose?.({});
    expect(h.logs()[0]).toBe('UDP DataChannel kapandı, TCP fallback beklendiği için disconnect gönderilmiyor');
    vi.advanceTimersByTime(15_000);
    expect(h.logs()).toContain('UDP 15s doldu, TCP fallback manuel beklemeye alindi (VIEWER22)');
    expect(udp.closed).toBe(true);
    expect(h.session.pendingFallbackPeer).toBe('VIEWER22');
    vi.advanceTimersByTime(60_000);
    await settle();
    expect(h.bridge.callsOf('DisconnectPeer')).toHaveLength(0);
  });

  it('after the session has ended, a TCP offer from that viewer is decided like any other', async () => {
    const h = makeSession();
    const udp = await acceptedOverUdp(h);
    udp.setConnectionState('failed');
    h.bridge.emit('signaling:disconnect', { from: 'VIEWER22' });
    await h.session.host.handleIncomingOffer(offer({ mode: 'tcp', requireConsent: true }));
    expect(h.session.host.inboundRequest).toMatchObject({ from: 'VIEWER22', mode: 'tcp' });
  });
});

describe('relaying frames', () => {
  it('sends 40,000 bytes as a header and chunks of 16,384, 16,384 and 7,232', () => {
    const h = makeSession();
    const channel = openChannel();
    expect(h.session.host.sendChunkedFrame(channel, new Uint8Array(40_000).fill(7))).toBe(true);
    expect(channel.sent[0]).toBe('frame-start:1:40000:3');
    expect(channel.sent.slice(1).map((chunk) => chunk.length)).toEqual([16_384, 16_384, 7_232]);
  });

  it('numbers frames up to 999,999 and then 0', () => {
    const h = makeSession();
    const channel = openChannel();
    h.session.host.sendSeq = 999_998;
    h.session.host.sendChunkedFrame(channel, new Uint8Array(10));
    h.session.host.sendChunkedFrame(channel, new Uint8Array(10));
    expect(channel.texts()).toEqual(['frame-start:999999:10:1', 'frame-start:0:10:1']);
  });

  it('drops whole frames over the send-buffer limit of the requested height', () => {
    const h = makeSession();
    const channel = openChannel();
    channel.bufferedAmount = 300_000;
    h.session.host.handleHostMessage('quality:360');
    expect(h.session.host.sendChunkedFrame(channel, new Uint8Array(100))).toBe(false);
    expect(channel.sent).toEqual([]);
    h.session.host.handleHostMessage('quality:720');
    expect(h.session.host.sendChunkedFrame(channel, new Uint8Array(100))).toBe(true);
    expect(h.bridge.callsOf('SetTargetHeight')).toEqual([[360], [720]]);
  });

  it('stops a frame whose channel closes in the middle', () => {
    const h = makeSession();
    const channel = openChannel();
    const send = channel.send.bind(channel);
    channel.send = (data) => {
      send(data);
      if (channel.sent.length === 2) channel.readyState = 'closing';
    };
    expect(h.session.host.sendChunkedFrame(channel, new Uint8Array(40_000))).toBe(false);
    expect(channel.sent).toHaveLength(2);
  });

  it('relays the backend frames on an open channel and counts them', async () => {
    const h = makeSession();
    await h.session.host.acceptOffer('VIEWER22', description, 'udp', false);
    h.bridge.emit('screen:sendFrame', 'AAEC');
    const channel = h.lastPeer().incomingChannel();
    h.bridge.results.set('GetDisplayInfo', () => ({ width: 1600, height: 1000, displayCount: 1 }));
    channel.open();
    await settle();
    expect(channel.texts()).toEqual(['meta:{"width":1600,"height":1000,"displayCount":1}']);
    expect(h.bridge.callsOf('OnDataChannelOpen')).toEqual([['host']]);
    h.bridge.emit('screen:sendFrame', 'AAEC');
    expect(channel.texts()[1]).toBe('frame-start:1:3:1');
    expect(h.session.receiver.stats.tick()).toEqual({ fps: 1, kb: 0 });
  });
});

describe('messages from the viewer', () => {
  it('passes input on in arrival order and logs failures', async () => {
    const h = makeSession();
    let release!: () => void;
    h.bridge.results.set('HandleRemoteInput', (json) =>
      json === '{"type":"keyDown"}' ? new Promise<void>((resolve) => (release = resolve)) : Promise.reject(new Error('input parse error: x')),
    );
    h.session.host.handleHostMessage('input:{"type":"keyDown"}');
    h.session.host.handleHostMessage('input:{"type":"keyUp"');
    await settle();
    expect(h.bridge.callsOf('HandleRemoteInput')).toEqual([['{"type":"keyDown"}']]);
    release();
    await settle(10);
    expect(h.bridge.callsOf('HandleRemoteInput')).toHaveLength(2);
    expect(h.logs()[0]).toBe('Input: input parse error: x');
  });

  it('fps keeps the current quality (60 when unset) and ignores what it does not handle', async () => {
    const h = makeSession();
    h.bridge.results.set('GetScreenConfig', () => ({ fps: 15, quality: 75 }));
    h.session.host.handleHostMessage('fps:20');
    await settle();
    expect(h.bridge.callsOf('SetScreenConfig')).toEqual([[20, 75]]);
    expect(h.session.host.hostScreenConfig).toEqual({ fps: 20, quality: 75 });
    h.bridge.results.set('GetScreenConfig', () => ({ fps: 15, quality: 0 }));
    h.session.host.handleHostMessage('fps: 10x');
    await settle();
    expect(h.bridge.callsOf('SetScreenConfig')[1]).toEqual([10, 60]);
    for (const text of ['audio:on', 'clipboard:x', 'set-password:p', 'quality:abc', 'bits:']) h.session.host.handleHostMessage(text);
    h.session.host.handleHostMessage(new Uint8Array([1, 2]));
    h.session.host.handleHostMessage('bits:8');
    await settle();
    expect(h.bridge.calls.map((c) => c.method).filter((m) => m !== 'GetScreenConfig' && m !== 'SetScreenConfig')).toEqual([
      'SetBitDepth',
    ]);
  });

  it('switches the display and sends the new size, or logs why not', async () => {
    const h = makeSession();
    await h.session.host.acceptOffer('VIEWER22', description, 'udp', false);
    const channel = h.lastPeer().incomingChannel();
    channel.readyState = 'open';
    h.bridge.results.set('GetDisplayInfo', () => ({ width: 800, height: 600, displayCount: 2 }));
    h.session.host.handleHostMessage('display:1');
    await settle();
    expect(h.bridge.callsOf('SetDisplayIndex')).toEqual([[1]]);
    expect(channel.texts()).toEqual(['meta:{"width":800,"height":600,"displayCount":2}']);
    h.bridge.fail('SetDisplayIndex', 'no such display');
    h.session.host.handleHostMessage('display:7');
    await settle();
    expect(h.logs()[0]).toBe('SetDisplayIndex error: no such display');
  });

  it('logs the stream status message, or the default text', () => {
    const h = makeSession();
    h.bridge.emit('screen:status', JSON.stringify({ type: 'capture_error', message: 'XShm failed' }));
    expect(h.logs()[0]).toBe('XShm failed');
    h.bridge.emit('screen:status', 'not json');
    expect(h.logs()[0]).toBe('Goruntu akisi baslatilamadi');
  });

  it('host settings store the pair, tell the backend and log it', () => {
    const h = makeSession();
    h.session.host.setHostScreenConfig(25, 80);
    expect(h.bridge.callsOf('SetScreenConfig')).toEqual([[25, 80]]);
    expect(h.logs()[0]).toBe('Config: 25fps q=80');
  });
});

describe('clipboard transfers from the viewer', () => {
  const textOf = (text: string): ClipboardContent => ({ type: 'text/plain', bytes: new TextEncoder().encode(text) });
  const long = 'Uzun pano metni: ü€ '.repeat(10_000);
  // A PNG file's eight signature bytes and enough after them for several chunks.
  const png = new Uint8Array(100_000).fill(7);
  png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const pictureOf = (bytes: Uint8Array): ClipboardContent => ({ type: 'image/png', bytes });
  const refusals = (channel: FakeChannel) => channel.texts().filter((text) => text.startsWith('clipboard-refused:'));

  // A session with the viewer whose channel is open and whose clipboard limit has been read.
  async function openSession(h: Harness): Promise<FakeChannel> {
    await h.session.host.acceptOffer('VIEWER22', description, 'udp', false);
    const channel = h.lastPeer().incomingChannel();
    channel.open();
    await settle();
    return channel;
  }

  it('hands a whole long text to the backend once, as the input a short one is, in its place among the inputs', async () => {
    const h = makeSession();
    const channel = await openSession(h);
    channel.deliver('input:{"type":"keyDown","key":"Control"}');
    for (const message of clipboardChunkMessages(1, textOf(long))) channel.deliver(message);
    channel.deliver('input:{"type":"keyDown","key":"v"}');
    await settle(10);
    expect(h.bridge.callsOf('HandleRemoteInput')).toEqual([
      ['{"type":"keyDown","key":"Control"}'],
      [JSON.stringify({ type: 'clipboard', text: long })],
      ['{"type":"keyDown","key":"v"}'],
    ]);
    expect(refusals(channel)).toEqual([]);
  });

  it.each([
    [
      'over the limit the program names',
      100_000,
      textOf(long),
      (messages: string[]) => messages,
      'clipboard-refused:{"id":1,"reason":"too-large","size":230000,"limit":100000}',
      'Pano aktarımı 1 bırakıldı: 230000 bytes, over the limit of 100000 bytes',
    ],
    [
      'with a chunk missing',
      8 * 1024 * 1024,
      textOf(long),
      (messages: string[]) => messages.filter((_, i) => i !== 1),
      'clipboard-refused:{"id":1,"reason":"corrupt"}',
      'Pano aktarımı 1 bırakıldı: chunk at offset 49152, expected 24576: reordered or missing part',
    ],
    [
      'of a picture over the limit',
      50_000,
      pictureOf(png),
      (messages: string[]) => messages,
      'clipboard-refused:{"id":1,"reason":"too-large","size":100000,"limit":50000}',
      'Pano aktarımı 1 bırakıldı: 100000 bytes, over the limit of 50000 bytes',
    ],
  ])('answers a transfer %s once on the channel, logs why, and hands nothing on', async (_name, limit, content, alter, answer, logged) => {
    const h = makeSession();
    h.bridge.results.set('runtime:ClipboardMaxBytes', () => limit);
    const channel = await openSession(h);
    for (const message of alter([...clipboardChunkMessages(1, content)])) channel.deliver(message);
    await settle();
    expect(refusals(channel)).toEqual([answer]);
    expect(h.logs()).toContain(logged);
    expect(h.bridge.callsOf('HandleRemoteInput')).toEqual([]);
    expect(h.bridge.callsOf('runtime:ClipboardSetPng')).toEqual([]);
  });

  it.each([
    ['takes it', null, []],
    ['refuses it', 'not a PNG picture', ['Input: not a PNG picture']],
  ])('puts a viewer picture on the clipboard through the bridge in its place among the inputs, which go on when the clipboard %s', async (_name, refusal, logged) => {
    const h = makeSession();
    if (refusal) h.bridge.fail('runtime:ClipboardSetPng', refusal);
    const channel = await openSession(h);
    channel.deliver('input:{"type":"keyDown","key":"Control"}');
    for (const message of clipboardChunkMessages(1, pictureOf(png))) channel.deliver(message);
    channel.deliver('input:{"type":"keyDown","key":"v"}');
    await settle(10);
    const backend = h.bridge.calls.filter((c) => c.method === 'HandleRemoteInput' || c.method === 'runtime:ClipboardSetPng');
    expect(backend).toEqual([
      { method: 'HandleRemoteInput', args: ['{"type":"keyDown","key":"Control"}'] },
      { method: 'runtime:ClipboardSetPng', args: [encodeBase64(png)] },
      { method: 'HandleRemoteInput', args: ['{"type":"keyDown","key":"v"}'] },
    ]);
    expect(h.logs().filter((line) => line.startsWith('Input:'))).toEqual(logged);
    expect(refusals(channel)).toEqual([]);
  });

  // Every viewer session numbers its transfers from 1.
  it('a session that ends drops a transfer half received, so the next session starts clean', async () => {
    const h = makeSession();
    const first = await openSession(h);
    first.deliver([...clipboardChunkMessages(1, textOf(long))][0]);
    h.session.teardownSession();
    vi.advanceTimersByTime(1);
    const second = await openSession(h);
    for (const message of clipboardChunkMessages(1, textOf(`${long}!`))) second.deliver(message);
    await settle(10);
    expect(h.bridge.callsOf('HandleRemoteInput')).toEqual([[JSON.stringify({ type: 'clipboard', text: `${long}!` })]]);
    expect(refusals(second)).toEqual([]);
  });
});
