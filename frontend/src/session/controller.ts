// The session controller of a window: the one peer connection it owns, its data channel,
// remote candidates, time-outs, reconnection attempts, disconnect and teardown, and the
// viewer's path to another device. Signaling itself runs in the backend: offers, answers
// and candidates leave through bound methods and come back as events.
import type { BridgeClient } from '../bridge/client';
import type { ConnectionState, DisplayInfo, PasswordErrorEvent, RuntimeMode } from '../bridge/types';
import type { WindowKind } from '../shell/windowKind';
import { clipboardTexts, formatClipboardSize } from './clipboardTexts';
import { defaultClipboardMaxBytes } from './clipboardTransfer';
import { logLine, prependLine } from './debugLog';
import { isValidDeviceCode, normalizeDeviceCode } from './deviceCode';
import { FrameReceiver, type DrawSurface, type Picture } from './frameReceiver';
import { WaitingPlaceholder, type StatsFigures } from './frameStats';
import { HostRelay } from './hostRelay';
import { builtInIceConfig, buildPeerConfig, normalizeIceConfig, type SessionMode } from './iceConfig';
import { InputCapture, type Box } from './inputCapture';
import { proveOffer } from './offerProof';
import { QualitySampler } from './qualitySampler';
import type { ClipboardAccess } from './viewerClipboard';
import { viewerTexts } from './viewerTexts';
import { errorText, type AudioFactory, type AudioHandle, type ChannelLike, type PeerFactory, type PeerLike } from './peer';

export type Role = 'viewer' | 'host';

export const dataChannelLabel = 'parlune-screen';
export const connectTimeoutMs = 30_000;
export const retryDelayMs = 1_000;
export const maxRetries = 3;

export type BridgeLike = Pick<BridgeClient, 'call' | 'on'>;

export interface SessionDeps extends ClipboardAccess {
  bridge: BridgeLike;
  createPeer: PeerFactory;
  createAudio: AudioFactory;
  windowKind: WindowKind;
  mode: RuntimeMode | null;
  // The viewer's canvas and how frames become pictures.
  surface(): DrawSurface | null;
  canvasBox(): Box | null;
  decode(blob: Blob): Promise<Picture>;
  loadImage(url: string): Promise<Picture>;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  now?(): Date;
  onDrawn?(seq: number): void;
}

export const idleState: ConnectionState = { myId: '', connected: false, status: 'idle' };

export class SessionController {
  // What the user interface shows; `version` grows with every change.
  version = 0;
  state: ConnectionState = idleState;
  codeField = '';
  debugLog: string[] = [];
  stats: StatsFigures = { fps: 0, kb: 0 };
  readonly placeholder = new WaitingPlaceholder();
  passwordDialog: { open: boolean; message: string } = { open: false, message: '' };
  passwordField = '';
  // The share of the host's run that came with its last refusal: the password the user
  // types is proved against it (once), never sent.
  private hostShare = '';
  // Why the viewer's last request ended without a session, or why a clipboard content did
  // not get through, until the user dismisses it; with the title it is shown under.
  notice: string | null = null;
  noticeTitle: string = viewerTexts.noticeTitle;
  // The largest clipboard content this side sends or takes, read from the program once a
  // session's channel is there.
  clipboardLimit = defaultClipboardMaxBytes;

  peerConnection: PeerLike | null = null;
  // This side's role in the current peer connection.
  role: Role | null = null;
  dataChannel: ChannelLike | null = null;
  remoteDescriptionSet = false;
  pendingCandidates: unknown[] = [];
  lastTarget = '';
  tearingDown = false;
  wasConnected = false;
  retryCount = 0;
  retryTimer: ReturnType<typeof setTimeout> | null = null;
  connectTimer: ReturnType<typeof setTimeout> | null = null;
  udpTimer: ReturnType<typeof setTimeout> | null = null;
  pendingFallbackPeer = '';
  gatheringState = '';
  iceState = '';
  connectionState = '';
  ice = builtInIceConfig();
  audio: AudioHandle | null = null;
  // Local candidates wait until this side's description has been sent: the backend runs
  // each call on its own, so a candidate sent at once could reach the peer before the
  // offer or answer it belongs to.
  private outgoingCandidates: { pc: PeerLike; peerCode: string; released: boolean; waiting: string[] } | null = null;

  readonly receiver: FrameReceiver;
  readonly input: InputCapture;
  readonly host: HostRelay;
  // The viewer's round-trip time, received bit rate and path, sampled with the tick.
  readonly quality: QualitySampler;
  private readonly listeners = new Set<() => void>();

  constructor(readonly deps: SessionDeps) {
    this.receiver = new FrameReceiver({
      log: (text) => this.appendLog(text),
      surface: () => deps.surface(),
      decode: (blob) => deps.decode(blob),
      loadImage: (url) => deps.loadImage(url),
      createObjectURL: (blob) => deps.createObjectURL(blob),
      revokeObjectURL: (url) => deps.revokeObjectURL(url),
      onClipboard: (text) => void this.input.receiveClipboard(text),
      onClipboardPng: (png) => void this.input.receiveClipboardPng(png),
      clipboardLimit: () => this.clipboardLimit,
      reply: (text) => void this.sendText(text),
      tell: (text) => this.tellAboutClipboard(text),
      onMeta: (_info: DisplayInfo) => this.changed(),
      onDrawn: (seq) => deps.onDrawn?.(seq),
    });
    this.input = new InputCapture({
      sendText: (text) => this.sendText(text),
      channelOpen: () => this.dataChannel?.readyState === 'open',
      channel: () => this.dataChannel,
      clipboardLimit: () => this.clipboardLimit,
      tell: (text) => this.tellAboutClipboard(text),
      isViewer: () => this.state.role === 'viewer',
      canvasBox: () => deps.canvasBox(),
      canvasPixels: () => {
        const surface = deps.surface();
        return surface ? { width: surface.width, height: surface.height } : { width: 0, height: 0 };
      },
      requestFrame: (callback) => deps.requestFrame(callback),
      cancelFrame: (handle) => deps.cancelFrame(handle),
      readClipboard: () => deps.readClipboard(),
      writeClipboard: (text) => deps.writeClipboard(text),
      readClipboardPng: () => deps.readClipboardPng(),
      writeClipboardPng: (png) => deps.writeClipboardPng(png),
      setSoundMuted: (muted) => this.audio?.setMuted(muted),
      log: (text) => this.appendLog(text),
      changed: () => this.changed(),
    });
    this.host = new HostRelay(this);
    this.quality = new QualitySampler({
      log: (text) => this.appendLog(text),
      changed: () => this.changed(),
    });
  }

  get isServiceWidget(): boolean {
    return this.deps.windowKind === 'serviceWidget';
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  appendLog(text: string): void {
    this.debugLog = prependLine(this.debugLog, logLine(text, this.deps.now?.() ?? new Date()));
    this.changed();
  }

  // In the service widget the line also goes to the backend's log.
  appendLogAndReport(text: string): void {
    this.appendLog(text);
    if (this.isServiceWidget) this.deps.bridge.call('ClientLog', text).catch(() => {});
  }

  clearLog(): void {
    this.debugLog = [];
    this.changed();
  }

  sendText(text: string): boolean {
    const channel = this.dataChannel;
    if (!channel || channel.readyState !== 'open') return false;
    try {
      channel.send(text);
      return true;
    } catch {
      return false;
    }
  }

  // ---- start-up and events ----

  async loadIceConfig(): Promise<void> {
    try {
      this.ice = normalizeIceConfig(await this.deps.bridge.call('GetICEConfig'));
      this.appendLog(`ICE config: UDP ${this.ice.udp.length}, TCP ${this.ice.tcp.length}`);
    } catch (error) {
      this.ice = builtInIceConfig();
      this.appendLog(`ICE config varsayilan: ${errorText(error)}`);
    }
  }

  // Subscribes to the backend's session events; the returned function unsubscribes.
  attach(): () => void {
    const { bridge } = this.deps;
    const offs = [
      bridge.on('state:update', (state) => this.setState(state)),
      bridge.on('signaling:answer', (event) => void this.handleAnswer(event)),
      bridge.on('signaling:ice', (event) => this.handleRemoteIce(event)),
      bridge.on('signaling:disconnect', (event) => this.handleRemoteDisconnect(event)),
      bridge.on('signaling:password_error', (reason) => this.handlePasswordError(reason)),
      bridge.on('signaling:offer', (event) => void this.host.handleIncomingOffer(event)),
      bridge.on('screen:sendFrame', (frame) => this.host.relayFrame(frame)),
      bridge.on('screen:status', (text) => this.host.handleStreamStatus(text)),
      bridge.on('screen:stats', (figures) => {
        if (!this.isServiceWidget) return;
        this.stats = { fps: Number(figures?.fps) || 0, kb: Number(figures?.kb) || 0 };
        this.changed();
      }),
    ];
    return () => offs.forEach((off) => off());
  }

  setState(state: ConnectionState): void {
    const previous = this.state;
    this.state = state ?? idleState;
    const connected = this.state.status === 'connected';
    this.placeholder.setConnected(connected);
    if (!(connected && this.state.role === 'viewer')) this.input.loseControl();
    // The main window opens the session widget when it becomes a connected host.
    if (
      this.deps.windowKind === 'main' &&
      connected &&
      this.state.role === 'host' &&
      !(previous.status === 'connected' && previous.role === 'host')
    ) {
      this.openWidget();
    }
    this.changed();
  }

  openWidget(): void {
    if (this.deps.windowKind !== 'main') return;
    this.deps.bridge.call('OpenWidget').catch((error) => this.appendLog(`Widget: ${errorText(error)}`));
  }

  // The desktop session widget is a process of its own: the frames go out from its
  // owner's page, so its figures are the owner's.
  get readsOwnersFigures(): boolean {
    return this.deps.windowKind === 'widget' && Boolean(this.deps.mode?.controlSocket);
  }

  // The one-second statistics tick: drawn frames and the connection's figures on a viewer,
  // sent frames on a host. The service widget's figures come from its backend, the desktop
  // widget's from its owner, to which a connected desktop host reports its own.
  tick(): void {
    if (this.readsOwnersFigures) {
      void this.loadOwnersFigures();
    } else if (!this.isServiceWidget) {
      this.stats = this.receiver.stats.tick();
      if (this.deps.windowKind === 'main' && this.state.status === 'connected' && this.state.role === 'host') {
        this.deps.bridge.call('ReportStreamStats', this.stats.fps, this.stats.kb).catch(() => {});
      }
      this.sampleQuality();
    }
    this.placeholder.report(this.stats.fps, this.state.status === 'connected');
    this.changed();
  }

  // Only a connected viewer's own peer connection is sampled; a host's figures are the
  // frames it sends.
  private sampleQuality(): void {
    const pc = this.peerConnection;
    const viewerConnected = this.state.status === 'connected' && this.state.role === 'viewer' && this.role === 'viewer';
    if (pc && viewerConnected) void this.quality.sample(pc);
    else this.quality.clear();
  }

  private async loadOwnersFigures(): Promise<void> {
    try {
      const figures = await this.deps.bridge.call('GetWidgetParentStats');
      this.stats = { fps: Number(figures?.fps) || 0, kb: Number(figures?.kb) || 0 };
    } catch {
      // An owner that does not answer streams nothing this widget could show.
      this.stats = { fps: 0, kb: 0 };
    }
    this.changed();
  }

  setCodeField(text: string): void {
    this.codeField = normalizeDeviceCode(text);
    this.changed();
  }

  // ---- the peer connection ----

  createPeerConnection(peerCode: string, role: Role, mode: SessionMode = 'udp', keepRetries = false): PeerLike {
    this.teardownSession(keepRetries);
    this.lastTarget = normalizeDeviceCode(peerCode);
    this.appendLog(`PC oluşturuluyor [${role}/${mode}]`);
    const pc = this.deps.createPeer(buildPeerConfig(mode, this.ice));
    this.peerConnection = pc;
    this.role = role;
    this.outgoingCandidates = { pc, peerCode, released: false, waiting: [] };
    const current = () => this.peerConnection === pc;

    pc.ontrack = (event) => {
      if (!current()) return;
      this.appendLog(`Track alındı: ${event.track.kind}`);
      if (event.track.kind !== 'audio') return;
      this.audio?.remove();
      this.audio = this.deps.createAudio(event);
      this.input.soundOn = false;
      this.changed();
    };
    pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      if (!current() || !candidate || !candidate.candidate) return;
      this.appendLog(`ICE [${mode}]: ${candidate.type}/${candidate.protocol || 'unknown'}`);
      const json = JSON.stringify(candidate.toJSON());
      const gate = this.outgoingCandidates;
      if (gate?.pc === pc && !gate.released) gate.waiting.push(json);
      else this.deps.bridge.call('SendICECandidate', peerCode, json).catch(() => {});
    };
    pc.onicecandidateerror = (event) => {
      if (!current()) return;
      const text = `ICE error [${mode}]: ${event.errorCode ?? '-'} ${event.errorText ?? ''} ${event.url ?? ''}`;
      this.appendLog(text.trimEnd());
    };
    pc.onicegatheringstatechange = () => {
      if (!current()) return;
      this.gatheringState = pc.iceGatheringState;
      this.appendLog(`Gathering: ${pc.iceGatheringState}`);
    };
    pc.oniceconnectionstatechange = () => {
      if (!current()) return;
      this.iceState = pc.iceConnectionState;
      this.appendLog(`ICE state: ${pc.iceConnectionState}`);
    };
    pc.onconnectionstatechange = () => {
      if (!current()) return;
      this.onConnectionState(pc.connectionState, peerCode, role, mode);
    };
    if (role === 'host') {
      pc.ondatachannel = (event) => {
        if (!current()) return;
        this.appendLog(`Gelen DC: ${event.channel.label}`);
        this.attachDataChannel(event.channel, 'host', mode);
      };
    }
    this.changed();
    return pc;
  }

  private onConnectionState(state: string, peerCode: string, role: Role, mode: SessionMode): void {
    this.connectionState = state;
    this.appendLog(`PC state: ${state}`);
    if (state === 'connected') {
      this.clearTimer('connectTimer');
      this.clearTimer('udpTimer');
      this.wasConnected = true;
      this.retryCount = 0;
      this.deps.bridge.call('SetConnected', peerCode, role).catch(() => {});
      return;
    }
    if ((state !== 'failed' && state !== 'closed') || this.tearingDown) return;
    if (role === 'host' && mode === 'udp' && state === 'failed') {
      this.host.udpFailed(peerCode);
      return;
    }
    if (role === 'viewer' && state === 'failed' && this.wasConnected && this.retryCount < maxRetries) {
      this.retryCount += 1;
      this.appendLog(`Bağlantı koptu, yeniden bağlanılıyor (Deneme ${this.retryCount}/${maxRetries})...`);
      this.clearTimer('retryTimer');
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        void this.connectToDevice(true);
      }, retryDelayMs);
      return;
    }
    this.appendLog(`Bağlantı koptu [${role}/${state}], disconnect gönderiliyor`);
    void this.disconnectSession();
  }

  // This side's offer or answer has gone out: its candidates follow.
  descriptionSent(pc: PeerLike): void {
    const gate = this.outgoingCandidates;
    if (!gate || gate.pc !== pc || gate.released) return;
    gate.released = true;
    for (const json of gate.waiting.splice(0)) {
      this.deps.bridge.call('SendICECandidate', gate.peerCode, json).catch(() => {});
    }
  }

  attachDataChannel(channel: ChannelLike, role: Role, mode: SessionMode): void {
    this.dataChannel = channel;
    channel.binaryType = 'arraybuffer';
    void this.loadClipboardLimit();
    const current = () => this.dataChannel === channel;
    channel.onopen = () => {
      if (!current()) return;
      this.appendLog(`DataChannel acildi [${role}]`);
      if (role === 'host') {
        void this.host.channelOpened(channel);
        return;
      }
      this.deps.bridge.call('OnDataChannelOpen', role).catch(() => {});
      this.input.announceChoices();
    };
    channel.onmessage = (event) => {
      if (!current()) return;
      if (role === 'viewer') this.receiver.handleViewerMessage(event.data);
      else this.host.handleHostMessage(event.data);
    };
    channel.onclose = () => {
      this.appendLog('DataChannel kapandı');
      // A channel closed by a teardown, or one replaced since, ends nothing.
      if (this.tearingDown || !current()) return;
      const pcState = this.peerConnection?.connectionState;
      if (
        role === 'host' &&
        mode === 'udp' &&
        this.peerConnection &&
        pcState !== 'connected' &&
        pcState !== 'completed'
      ) {
        this.appendLog('UDP DataChannel kapandı, TCP fallback beklendiği için disconnect gönderilmiyor');
        return;
      }
      void this.disconnectSession();
    };
    channel.onerror = () => {
      this.appendLog('DataChannel hata');
      if (this.tearingDown || !current()) return;
      void this.disconnectSession();
    };
  }

  addRemoteCandidate(candidate: unknown, from = ''): void {
    const pc = this.peerConnection;
    if (!pc) {
      // An offer still being decided keeps its sender's candidates for its answer.
      this.host.holdCandidate(from, candidate);
      return;
    }
    if (!this.remoteDescriptionSet) {
      this.pendingCandidates.push(candidate);
      this.appendLog(`ICE buffered (${this.pendingCandidates.length})`);
      return;
    }
    pc.addIceCandidate(candidate).catch((error) => this.appendLog(`ICE add: ${errorText(error)}`));
  }

  // The remote description, then every buffered candidate in arrival order.
  async applyRemoteDescription(pc: PeerLike, description: { type: string; sdp?: string }): Promise<void> {
    await pc.setRemoteDescription(description);
    if (this.peerConnection !== pc) return;
    this.remoteDescriptionSet = true;
    const buffered = this.pendingCandidates;
    this.pendingCandidates = [];
    for (const candidate of buffered) await pc.addIceCandidate(candidate).catch(() => {});
  }

  private handleRemoteIce(event: { from: string; payload: unknown }): void {
    let candidate: unknown;
    try {
      candidate = typeof event?.payload === 'string' ? JSON.parse(event.payload) : event?.payload;
    } catch (error) {
      this.appendLog(`ICE add: ${errorText(error)}`);
      return;
    }
    this.addRemoteCandidate(candidate, String(event?.from ?? ''));
  }

  // Until the program answers, and when it cannot, the default holds.
  private async loadClipboardLimit(): Promise<void> {
    let limit: unknown;
    try {
      limit = await this.deps.bridge.call('runtime:ClipboardMaxBytes');
    } catch (error) {
      this.clipboardLimit = defaultClipboardMaxBytes;
      this.appendLog(`Pano sınırı okunamadı (${errorText(error)}): ${formatClipboardSize(defaultClipboardMaxBytes)}`);
      return;
    }
    if (typeof limit === 'number' && Number.isSafeInteger(limit) && limit > 0) {
      this.clipboardLimit = limit;
      return;
    }
    this.clipboardLimit = defaultClipboardMaxBytes;
    this.appendLog(`Pano sınırı geçersiz (${JSON.stringify(limit)}): ${formatClipboardSize(defaultClipboardMaxBytes)}`);
  }

  // In the log, and over the window until dismissed.
  private tellAboutClipboard(text: string): void {
    this.appendLog(text);
    this.tell(text, clipboardTexts.noticeTitle);
  }

  // ---- the viewer's side ----

  // The viewer has offered and the host has not answered yet: the host decides (or a
  // password is asked, which the password dialog shows instead).
  get awaitingHost(): boolean {
    return this.role === 'viewer' && this.peerConnection !== null && !this.remoteDescriptionSet && !this.passwordDialog.open;
  }

  dismissNotice(): void {
    this.notice = null;
    this.changed();
  }

  private tell(notice: string, title: string = viewerTexts.noticeTitle): void {
    this.notice = notice;
    this.noticeTitle = title;
    this.changed();
  }

  // Starts an outgoing session to the code in the code field. A reconnection attempt keeps
  // its count; every user action starts from zero.
  async connectToDevice(isRetry = false): Promise<void> {
    const code = normalizeDeviceCode(this.codeField);
    if (!isValidDeviceCode(code)) return;
    this.notice = null;
    // The own code would reach this device as a request from itself.
    if (code === normalizeDeviceCode(this.state.myId)) {
      this.appendLog(`Bağlantı reddedildi: ${code} bu cihazın kendi kodu`);
      this.tell(viewerTexts.ownCode);
      return;
    }
    this.appendLog(`Bağlantı -> ${code}`);
    await this.offerTo(code, null, isRetry);
  }

  async reconnectWithPassword(): Promise<void> {
    const password = this.passwordField;
    const share = this.hostShare;
    this.passwordDialog = { open: false, message: '' };
    this.passwordField = '';
    this.hostShare = '';
    const code = normalizeDeviceCode(this.codeField);
    this.appendLog(`Yeniden bağlanılıyor (Şifreli) -> ${code}`);
    // Without the host's share there is nothing to prove against: the offer goes without a
    // proof, and the host's refusal brings one.
    if (!share) this.appendLog('Şifre kanıtı: uzak cihaz SPAKE2 payı göndermedi');
    await this.offerTo(code, share ? { password, share } : null, false);
  }

  private async offerTo(code: string, credentials: { password: string; share: string } | null, isRetry: boolean): Promise<void> {
    const pc = this.createPeerConnection(code, 'viewer', 'udp', isRetry);
    const channel = pc.createDataChannel(dataChannelLabel);
    this.attachDataChannel(channel, 'viewer', 'udp');
    this.connectTimer = setTimeout(() => {
      this.connectTimer = null;
      this.appendLog('Timeout (30s)');
      // Without an answer the host never decided; with one, the peers could not meet.
      this.tell(this.remoteDescriptionSet ? viewerTexts.notConnected : viewerTexts.noAnswer);
      void this.disconnectSession();
    }, connectTimeoutMs);
    try {
      // Room for the host's sound: an answer cannot add a media section the offer lacks.
      pc.addTransceiver('audio', { direction: 'recvonly' });
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      const payload: Record<string, unknown> = {
        mode: 'udp',
        description: { type: offer.type, sdp: offer.sdp },
        requireConsent: false,
      };
      if (credentials) {
        try {
          const ownCode = normalizeDeviceCode(this.state.myId);
          payload.spake2 = await proveOffer(credentials.password, ownCode, code, credentials.share, offer.sdp ?? '');
        } catch (error) {
          this.appendLog(`Şifre kanıtı: ${errorText(error)}`);
        }
        // The attempt was ended or replaced while the password was being stretched.
        if (this.peerConnection !== pc) return;
      }
      await this.deps.bridge.call('SendOffer', code, JSON.stringify(payload));
      this.descriptionSent(pc);
      this.appendLog(payload.spake2 ? 'Offer gonderildi (Şifreli)' : 'Offer gonderildi');
    } catch (error) {
      this.appendLog(`Offer: ${errorText(error)}`);
    }
  }

  async handleAnswer(event: { from: string; payload: unknown }): Promise<void> {
    this.appendLog(`Answer alındı: ${event?.from}`);
    const pc = this.peerConnection;
    if (!pc) return;
    if (pc.signalingState === 'stable') {
      this.appendLog('PC zaten stable durumda, duplicate answer yoksayılıyor');
      return;
    }
    try {
      const description = typeof event.payload === 'string' ? JSON.parse(event.payload) : event.payload;
      await this.applyRemoteDescription(pc, description);
    } catch (error) {
      this.appendLog(`setRemoteDesc: ${errorText(error)}`);
    }
  }

  handlePasswordError(event: PasswordErrorEvent | string): void {
    // An older backend told only the reason, as a text.
    const reason = typeof event === 'string' ? event : String(event?.reason ?? '');
    const share = typeof event === 'object' ? event?.spake2?.share : undefined;
    this.hostShare = typeof share === 'string' ? share : '';
    const message =
      reason === 'invalid_password'
        ? 'Geçersiz şifre! Lütfen tekrar deneyin:'
        : 'Bu uzak servise bağlanmak için şifre girmelisiniz:';
    this.passwordDialog = { open: true, message };
    // The session waits for the user, not for the clock.
    this.clearTimer('connectTimer');
    this.changed();
  }

  setPasswordField(text: string): void {
    this.passwordField = text;
    this.changed();
  }

  cancelPassword(): void {
    this.passwordDialog = { open: false, message: '' };
    this.passwordField = '';
    this.hostShare = '';
    void this.disconnectSession();
  }

  // ---- ending ----

  async disconnectSession(): Promise<void> {
    const mode = this.deps.mode;
    const candidates = [
      this.state.peerId,
      mode?.peerId,
      mode?.offerFrom,
      this.host.inboundRequest?.from,
      this.pendingFallbackPeer,
      this.lastTarget,
      this.codeField,
    ];
    const peer = normalizeDeviceCode(candidates.find((code) => code) ?? '');
    this.pendingFallbackPeer = '';
    try {
      if (peer) await this.deps.bridge.call('DisconnectPeer', peer);
      else await this.deps.bridge.call('Disconnect');
    } catch (error) {
      this.appendLog(`Disconnect: ${errorText(error)}`);
    } finally {
      this.teardownSession();
    }
  }

  // A host that refuses the viewer's request says so with the reason "rejected". A
  // disconnect without one (this side's own end coming back from the backend, or a peer
  // that names no reason) ends the session quietly.
  handleRemoteDisconnect(event?: { from?: string; reason?: string } | null): void {
    const refused = this.role === 'viewer' && Boolean(event?.from) && event?.reason === 'rejected';
    this.appendLog(refused ? `Bağlantı isteği reddedildi: ${event?.from}` : 'Disconnect');
    this.teardownSession();
    if (refused) this.tell(viewerTexts.refused);
  }

  clearTimer(name: 'retryTimer' | 'connectTimer' | 'udpTimer'): void {
    const timer = this[name];
    if (timer !== null) clearTimeout(timer);
    this[name] = null;
  }

  // Releases everything local. A reconnection attempt keeps its count and the mark that
  // the session had been connected.
  teardownSession(keepRetries = false): void {
    this.tearingDown = true;
    this.lastTarget = '';
    this.pendingFallbackPeer = '';
    if (!keepRetries) {
      this.wasConnected = false;
      this.retryCount = 0;
    }
    this.clearTimer('retryTimer');
    this.clearTimer('connectTimer');
    this.clearTimer('udpTimer');
    this.host.stopCandidatePoll();
    this.host.clipboard.reset();
    // A reconnection attempt continues the user's session, so a viewer that only watches
    // keeps watching; a new session starts in control.
    this.input.reset({ keepViewOnly: keepRetries });
    this.quality.clear();
    const channel = this.dataChannel;
    const pc = this.peerConnection;
    this.dataChannel = null;
    this.peerConnection = null;
    this.outgoingCandidates = null;
    this.role = null;
    try {
      channel?.close();
    } catch {
      // already closed
    }
    try {
      pc?.close();
    } catch {
      // already closed
    }
    this.audio?.remove();
    this.audio = null;
    this.receiver.reset();
    this.pendingCandidates = [];
    this.remoteDescriptionSet = false;
    this.gatheringState = '';
    this.iceState = '';
    this.connectionState = '';
    this.deps.bridge.call('StopScreenStream').catch(() => {});
    // Close handlers of the objects closed above run before this flag drops.
    setTimeout(() => {
      this.tearingDown = false;
    }, 0);
    this.changed();
  }
}
