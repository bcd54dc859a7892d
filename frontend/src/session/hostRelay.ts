// The desktop application as host: deciding on incoming offers (consent, the proof of
// the stored password), answering them, the wait for a relay-only (TCP) retry after a UDP attempt
// fails, relaying the backend's encoded frames in chunks, and passing the viewer's input,
// clipboard transfers and control messages on to the backend.
import { decodeBase64, encodeBase64 } from './base64';
import { ClipboardInbox } from './clipboardInbox';
import type { SessionController } from './controller';
import { normalizeDeviceCode } from './deviceCode';
import type { SessionMode } from './iceConfig';
import { PasswordScalarCache, PendingProofRuns, readOfferProof, type OfferProof } from './offerProof';
import { errorText, type ChannelLike } from './peer';

export const chunkBytes = 16_384;
export const hostConnectTimeoutMs = 30_000;
export const udpWaitMs = 15_000;
export const candidatePollMs = 300;
export const frameNumberRange = 1_000_000;
// Candidates kept for offers not yet answered; more than a few offers' worth is noise.
export const maxHeldCandidates = 64;

export interface SessionDescription {
  type: string;
  sdp?: string;
}

export interface InboundRequest {
  from: string;
  description: SessionDescription;
  mode: SessionMode;
}

export interface OfferPayload {
  mode: SessionMode;
  description: SessionDescription;
  requireConsent: boolean;
  // The viewer's proof of the password (offerProof.ts); null when it offers none.
  proof: OfferProof | null;
}

// An offer's payload as the host reads it: "tcp" selects TCP, a payload without a
// description is the description itself, consent is required unless it says otherwise.
// A password in the clear is no proof: it is not read.
export function readOfferPayload(payload: unknown): OfferPayload {
  const record = (typeof payload === 'string' ? JSON.parse(payload) : payload) as Record<string, unknown>;
  if (typeof record !== 'object' || record === null) throw new TypeError('offer payload is not an object');
  return {
    mode: record.mode === 'tcp' ? 'tcp' : 'udp',
    description: (record.description ?? record) as SessionDescription,
    requireConsent: record.requireConsent === undefined ? true : Boolean(record.requireConsent),
    proof: readOfferProof(record.spake2),
  };
}

// The ICE user fragment of a description, or '' without one.
export function iceUfragOf(description: SessionDescription): string {
  return /^a=ice-ufrag:(\S+)/m.exec(description?.sdp ?? '')?.[1] ?? '';
}

// The user fragment a trickled candidate names, or '' when it names none.
function candidateUfrag(candidate: unknown): string {
  const ufrag = (candidate as { usernameFragment?: unknown } | null)?.usernameFragment;
  return typeof ufrag === 'string' ? ufrag : '';
}

// The integer at the start of a text: leading spaces, an optional sign, digits; anything
// after them is ignored. Null without digits.
export function leadingInteger(text: string): number | null {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? Number.parseInt(match[1], 10) : null;
}

// About one frame may wait in the channel: 200 KiB for small pictures, 1 MiB otherwise.
export function sendBufferLimit(requestedHeight: number): number {
  return requestedHeight >= 1 && requestedHeight <= 360 ? 204_800 : 1_048_576;
}

export class HostRelay {
  inboundRequest: InboundRequest | null = null;
  requestedHeight = 0;
  sendSeq = 0;
  hostScreenConfig = { fps: 15, quality: 60 };
  candidatePollTimer: ReturnType<typeof setInterval> | null = null;
  // Candidates that arrive while no peer connection exists: those of the offer being
  // decided (consent card, password check), and those that overtook their offer on the
  // way here. Each is told apart by its sender and the user fragment it names.
  private heldCandidates: { from: string; candidate: unknown }[] = [];
  // Input reaches the backend one message at a time, in arrival order.
  private inputQueue: Promise<unknown> = Promise.resolve();
  // The viewer's clipboard transfers: a whole text goes to the backend as the input a short
  // one is, a whole picture onto the system clipboard, each in its place in the input order.
  readonly clipboard: ClipboardInbox;
  // The runs that wait for viewers' password proofs, and the scalar they are made with.
  readonly proofRuns: PendingProofRuns;
  private readonly scalars = new PasswordScalarCache();

  constructor(private readonly session: SessionController) {
    this.proofRuns = new PendingProofRuns(() => (session.deps.now?.() ?? new Date()).getTime());
    this.clipboard = new ClipboardInbox({
      limit: () => session.clipboardLimit,
      reply: (text) => void session.sendText(text),
      takeText: (text) => this.queueInput(JSON.stringify({ type: 'clipboard', text })),
      takePng: (png) => this.queueBackendCall(() => this.bridge.call('runtime:ClipboardSetPng', encodeBase64(png))),
      tell: (text) => session.appendLog(text),
      log: (text) => session.appendLog(text),
    });
  }

  private get bridge() {
    return this.session.deps.bridge;
  }

  async loadScreenConfig(): Promise<void> {
    try {
      const config = await this.bridge.call('GetScreenConfig');
      this.hostScreenConfig = { fps: config.fps, quality: config.quality };
      this.session.changed();
    } catch (error) {
      console.error('GetScreenConfig failed', error);
    }
  }

  async handleIncomingOffer(event: { from: string; payload: unknown }): Promise<void> {
    const s = this.session;
    const from = String(event?.from ?? '');
    s.appendLog(`Offer alındı: ${from}`);
    let offer: OfferPayload;
    try {
      offer = readOfferPayload(event.payload);
    } catch (error) {
      console.error('offer payload unreadable', error);
      return;
    }
    if (offer.mode === 'tcp') s.appendLog(`TCP fallback offer alindi: ${from}`);
    this.keepCandidatesOf(normalizeDeviceCode(from), iceUfragOf(offer.description));

    const sender = normalizeDeviceCode(from);
    const waiting = normalizeDeviceCode(s.pendingFallbackPeer);
    if (offer.mode === 'tcp' && sender && waiting && sender === waiting) {
      s.appendLogAndReport(`TCP fallback: mevcut widget'ta isleniyor (${from}); backend peer connection isliyor`);
      if (!s.isServiceWidget) await this.acceptOffer(from, offer.description, 'tcp', true);
      return;
    }

    const request: InboundRequest = { from, description: offer.description, mode: offer.mode };
    if (s.isServiceWidget) {
      if (!offer.requireConsent) {
        s.appendLog(`Otomatik onay (Servis): ${from} baglantisi kabul ediliyor`);
        await this.acceptOffer(from, offer.description, offer.mode, false);
      } else {
        this.ask(request);
      }
      return;
    }
    if (offer.requireConsent) return this.ask(request);
    let stored: string;
    try {
      stored = await this.bridge.call('GetServicePassword');
    } catch (error) {
      // Without a readable password the user decides, rather than the offer being lost.
      console.error('GetServicePassword failed', error);
      return this.ask(request);
    }
    try {
      // Without a stored password every connection needs the user's consent.
      if (!stored) return this.ask(request);
      if (offer.proof && this.proofRuns.accepts(sender, offer.proof, offer.description?.sdp ?? '')) {
        s.appendLog(`Şifre doğrulandı: ${from} baglantisi otomatik onaylaniyor`);
        await this.acceptOffer(from, offer.description, offer.mode, false);
        return;
      }
      s.appendLog(`Geçersiz şifre denemesi: ${from}`);
      // The refusal brings the share of a fresh run: the viewer proves against it next.
      const reason = offer.proof ? 'invalid_password' : 'password_required';
      const hostCode = normalizeDeviceCode(s.state.myId);
      const share = this.proofRuns.start(sender, await this.scalars.scalar(stored, hostCode), hostCode);
      await this.bridge.call('SendSignalingError', from, JSON.stringify({ reason, spake2: { share } }));
    } catch (error) {
      console.error('incoming offer', error);
    }
  }

  holdCandidate(from: string, candidate: unknown): void {
    const sender = normalizeDeviceCode(from);
    if (!sender) return;
    this.heldCandidates.push({ from: sender, candidate });
    if (this.heldCandidates.length > maxHeldCandidates) this.heldCandidates.shift();
  }

  // A new offer from a sender replaces its earlier ones: their candidates go, the new
  // offer's own (same user fragment, or none named) stay.
  private keepCandidatesOf(sender: string, ufrag: string): void {
    this.heldCandidates = this.heldCandidates.filter((entry) => {
      if (entry.from !== sender) return true;
      const named = candidateUfrag(entry.candidate);
      return !named || !ufrag || named === ufrag;
    });
  }

  private ask(request: InboundRequest): void {
    this.inboundRequest = request;
    this.session.changed();
  }

  async acceptInboundRequest(): Promise<void> {
    const request = this.inboundRequest;
    if (!request) return;
    this.inboundRequest = null;
    await this.acceptOffer(request.from, request.description, request.mode, false);
  }

  rejectInboundRequest(): void {
    const rejected = this.inboundRequest;
    this.inboundRequest = null;
    if (rejected) this.heldCandidates = this.heldCandidates.filter((entry) => entry.from !== normalizeDeviceCode(rejected.from));
    this.session.pendingFallbackPeer = '';
    this.session.changed();
    // The viewer hears a disconnect that says it was refused, and tells its user so.
    const ended = rejected ? this.bridge.call('RejectPeer', rejected.from) : this.bridge.call('Disconnect');
    ended.catch((error) => console.error('RejectPeer failed', error));
  }

  async acceptOffer(peer: string, description: SessionDescription, mode: SessionMode, fallback: boolean): Promise<void> {
    const s = this.session;
    s.appendLogAndReport(fallback ? `TCP fallback: UDP iptal, TCP deneniyor (${peer})` : `Kabul: ${peer} [${mode}]`);
    const pc = s.createPeerConnection(peer, 'host', mode);
    s.pendingFallbackPeer = peer;
    const sender = normalizeDeviceCode(peer);
    this.keepCandidatesOf(sender, iceUfragOf(description));
    const held = this.heldCandidates.filter((entry) => entry.from === sender);
    this.heldCandidates = [];
    for (const entry of held) s.addRemoteCandidate(entry.candidate, entry.from);
    if (s.isServiceWidget) this.startCandidatePoll(peer);
    s.connectTimer = setTimeout(() => {
      s.connectTimer = null;
      s.appendLog(mode === 'tcp' ? 'TCP timeout (30s)' : 'Timeout (30s)');
      void s.disconnectSession();
    }, hostConnectTimeoutMs);
    if (mode === 'udp') {
      s.udpTimer = setTimeout(() => {
        s.udpTimer = null;
        if (pc.connectionState === 'connected') return;
        s.appendLog(`UDP ${udpWaitMs / 1000}s doldu, TCP fallback manuel beklemeye alindi (${peer})`);
        this.waitForFallback(peer);
      }, udpWaitMs);
    }
    try {
      s.appendLogAndReport('Remote description ayarlaniyor');
      await s.applyRemoteDescription(pc, description);
      s.appendLogAndReport('Answer olusturuluyor');
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      s.appendLogAndReport('Answer signaling ile gonderiliyor');
      await this.bridge.call('SendAnswer', peer, JSON.stringify({ type: answer.type, sdp: answer.sdp }));
      s.descriptionSent(pc);
      s.appendLogAndReport(mode === 'tcp' ? 'TCP answer gonderildi' : 'Answer gonderildi');
    } catch (error) {
      s.appendLogAndReport(`Accept: ${errorText(error)}`);
    }
  }

  // A UDP attempt that failed: local teardown, no disconnect, and the viewer's TCP offer
  // is accepted without asking again.
  udpFailed(peer: string): void {
    this.session.appendLog(`UDP bağlantısı başarısız oldu, TCP fallback için bekleniyor (${peer})`);
    this.waitForFallback(peer);
  }

  private waitForFallback(peer: string): void {
    this.session.teardownSession();
    this.session.pendingFallbackPeer = peer;
  }

  // The viewer's channel is open: the picture's size first, then the backend's stream.
  async channelOpened(channel: ChannelLike): Promise<void> {
    try {
      const info = await this.bridge.call('GetDisplayInfo');
      if (channel.readyState === 'open') channel.send(`meta:${JSON.stringify(info)}`);
    } catch (error) {
      this.session.appendLog(`Display info: ${errorText(error)}`);
    }
    this.bridge.call('OnDataChannelOpen', 'host').catch(() => {});
  }

  sendChunkedFrame(channel: ChannelLike, frame: Uint8Array): boolean {
    try {
      if (channel.readyState !== 'open') return false;
      // Back-pressure by dropping whole frames, never by waiting.
      if (channel.bufferedAmount > sendBufferLimit(this.requestedHeight)) return false;
      this.sendSeq = (this.sendSeq + 1) % frameNumberRange;
      const chunks = Math.ceil(frame.length / chunkBytes);
      channel.send(`frame-start:${this.sendSeq}:${frame.length}:${chunks}`);
      for (let offset = 0; offset < frame.length; offset += chunkBytes) {
        if (channel.readyState !== 'open') return false;
        channel.send(frame.subarray(offset, Math.min(offset + chunkBytes, frame.length)));
      }
      return true;
    } catch {
      return false;
    }
  }

  relayFrame(base64: string): void {
    const channel = this.session.dataChannel;
    if (!channel || channel.readyState !== 'open') return;
    let frame: Uint8Array;
    try {
      frame = decodeBase64(base64);
    } catch {
      return;
    }
    if (this.sendChunkedFrame(channel, frame)) this.session.receiver.stats.count(frame.length);
  }

  handleStreamStatus(text: string): void {
    let message = '';
    try {
      const status = JSON.parse(text);
      message = typeof status?.message === 'string' ? status.message : '';
    } catch {
      message = '';
    }
    this.session.appendLog(message || 'Goruntu akisi baslatilamadi');
  }

  handleHostMessage(data: unknown): void {
    if (typeof data !== 'string') return;
    if (data.startsWith('input:')) {
      this.queueInput(data.slice('input:'.length));
      return;
    }
    if (this.clipboard.receive(data)) return;
    const command = /^(quality|fps|bits|display):/.exec(data);
    if (!command) return;
    const value = leadingInteger(data.slice(command[0].length));
    if (value === null) return;
    switch (command[1]) {
      case 'quality':
        this.requestedHeight = value;
        this.bridge.call('SetTargetHeight', value).catch(() => {});
        break;
      case 'fps':
        void this.applyViewerFps(value);
        break;
      case 'bits':
        this.bridge.call('SetBitDepth', value).catch(() => {});
        break;
      case 'display':
        void this.switchDisplay(value);
        break;
    }
  }

  private queueInput(json: string): void {
    this.queueBackendCall(() => this.bridge.call('HandleRemoteInput', json));
  }

  // After every input before it; a failure is logged and the queue goes on.
  private queueBackendCall(call: () => Promise<unknown>): void {
    this.inputQueue = this.inputQueue.then(() => call().catch((error) => this.session.appendLog(`Input: ${errorText(error)}`)));
  }

  private async applyViewerFps(fps: number): Promise<void> {
    try {
      const config = await this.bridge.call('GetScreenConfig');
      const quality = config.quality || 60;
      await this.bridge.call('SetScreenConfig', fps, quality);
      this.hostScreenConfig = { fps, quality };
      this.session.changed();
    } catch (error) {
      console.error('fps change failed', error);
    }
  }

  private async switchDisplay(index: number): Promise<void> {
    try {
      await this.bridge.call('SetDisplayIndex', index);
      const info = await this.bridge.call('GetDisplayInfo');
      const channel = this.session.dataChannel;
      if (channel?.readyState === 'open') channel.send(`meta:${JSON.stringify(info)}`);
    } catch (error) {
      this.session.appendLog(`SetDisplayIndex error: ${errorText(error)}`);
    }
  }

  setHostScreenConfig(fps: number, quality: number): void {
    this.hostScreenConfig = { fps, quality };
    this.bridge.call('SetScreenConfig', fps, quality).catch((error) => console.error('SetScreenConfig failed', error));
    this.session.appendLog(`Config: ${fps}fps q=${quality}`);
  }

  // Service widget only: the viewer's candidates wait in the service until fetched.
  startCandidatePoll(peer: string): void {
    this.stopCandidatePoll();
    let failing = false;
    this.candidatePollTimer = setInterval(() => {
      this.bridge
        .call('PollWidgetICE', peer)
        .then((texts) => {
          failing = false;
          for (const text of texts ?? []) {
            try {
              this.session.addRemoteCandidate(JSON.parse(text));
            } catch (error) {
              this.session.appendLog(`ICE add: ${errorText(error)}`);
            }
          }
        })
        .catch((error) => {
          if (failing) return;
          failing = true;
          this.session.appendLogAndReport(`ICE poll: ${errorText(error)}`);
        });
    }, candidatePollMs);
  }

  stopCandidatePoll(): void {
    if (this.candidatePollTimer !== null) clearInterval(this.candidatePollTimer);
    this.candidatePollTimer = null;
  }
}
