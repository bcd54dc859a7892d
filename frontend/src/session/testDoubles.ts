// Doubles for the session's tests: a bridge that records calls and delivers events, and
// peer connections and data channels driven by hand.
import { vi } from 'vitest';
import type { ChannelLike, PeerLike, CandidateLike, TrackEventLike } from './peer';
import type { StatsReportLike } from './connectionQuality';
import { SessionController, type SessionDeps } from './controller';
import type { WindowKind } from '../shell/windowKind';
import type { RuntimeMode } from '../bridge/types';
import { systemClipboard } from './systemClipboard';

export class FakeChannel implements ChannelLike {
  readyState = 'connecting';
  bufferedAmount = 0;
  binaryType = 'blob';
  sent: (string | Uint8Array)[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(readonly label = 'parlune-screen') {}
  send(data: string | ArrayBuffer | ArrayBufferView): void {
    if (this.readyState !== 'open') throw new Error('channel not open');
    if (typeof data === 'string') this.sent.push(data);
    else if (data instanceof ArrayBuffer) this.sent.push(new Uint8Array(data.slice(0)));
    else this.sent.push(new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)));
  }
  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    // Browsers report the close later, as an event.
    setTimeout(() => this.onclose?.({}), 0);
  }
  open(): void {
    this.readyState = 'open';
    this.onopen?.({});
  }
  texts(): string[] {
    return this.sent.filter((item): item is string => typeof item === 'string');
  }
  deliver(data: unknown): void {
    this.onmessage?.({ data });
  }
}

export class FakePeer implements PeerLike {
  signalingState = 'stable';
  connectionState = 'new';
  iceConnectionState = 'new';
  iceGatheringState = 'new';
  onicecandidate: PeerLike['onicecandidate'] = null;
  onicecandidateerror: PeerLike['onicecandidateerror'] = null;
  onicegatheringstatechange: PeerLike['onicegatheringstatechange'] = null;
  oniceconnectionstatechange: PeerLike['oniceconnectionstatechange'] = null;
  onconnectionstatechange: PeerLike['onconnectionstatechange'] = null;
  ondatachannel: PeerLike['ondatachannel'] = null;
  ontrack: ((event: TrackEventLike) => void) | null = null;
  channels: FakeChannel[] = [];
  transceivers: { kind: string; direction: string }[] = [];
  remoteDescription: unknown = null;
  localDescription: unknown = null;
  addedCandidates: unknown[] = [];
  closed = false;
  failRemoteDescription: Error | null = null;
  rejectCandidates = false;
  // What happened, in order: 'transceiver:audio', 'offer', 'channel', ...
  events: string[] = [];
  // What getStats answers, and how often it was asked.
  answerStats: () => StatsReportLike | Promise<StatsReportLike> = () => new Map();
  statsRequests = 0;
  constructor(
    readonly config: RTCConfiguration,
    readonly offerSdp = 'v=0 offer',
  ) {}
  createDataChannel(label: string): FakeChannel {
    const channel = new FakeChannel(label);
    this.channels.push(channel);
    this.events.push('channel');
    return channel;
  }
  addTransceiver(kind: string, init: { direction: string }): unknown {
    this.transceivers.push({ kind, direction: init.direction });
    this.events.push(`transceiver:${kind}:${init.direction}`);
    return {};
  }
  async createOffer() {
    this.events.push('offer');
    return { type: 'offer', sdp: this.offerSdp };
  }
  async createAnswer() {
    this.events.push('answer');
    return { type: 'answer', sdp: 'v=0 answer' };
  }
  async setLocalDescription(description: { type: string; sdp?: string }) {
    this.localDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-local-offer' : 'stable';
  }
  async setRemoteDescription(description: { type: string; sdp?: string }) {
    if (this.failRemoteDescription) throw this.failRemoteDescription;
    this.remoteDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async addIceCandidate(candidate: unknown) {
    if (this.rejectCandidates) throw new Error('bad candidate');
    this.addedCandidates.push(candidate);
  }
  async getStats(): Promise<StatsReportLike> {
    this.statsRequests += 1;
    return this.answerStats();
  }
  close(): void {
    this.closed = true;
    this.connectionState = 'closed';
  }
  setConnectionState(state: string): void {
    this.connectionState = state;
    this.onconnectionstatechange?.({});
  }
  gather(candidate: Partial<CandidateLike> | null): void {
    const full = candidate
      ? { candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host', toJSON: () => ({ candidate: candidate.candidate }), ...candidate }
      : null;
    this.onicecandidate?.({ candidate: full as CandidateLike | null });
  }
  incomingChannel(label = 'parlune-screen'): FakeChannel {
    const channel = new FakeChannel(label);
    this.ondatachannel?.({ channel });
    return channel;
  }
}

type Listener = (arg: never) => void;

export class FakeBridge {
  calls: { method: string; args: unknown[] }[] = [];
  // What the program answers unless a test says otherwise.
  results = new Map<string, (...args: unknown[]) => unknown>([['runtime:ClipboardMaxBytes', () => 8 * 1024 * 1024]]);
  private listeners = new Map<string, Set<Listener>>();
  call = vi.fn(async (method: string, ...args: unknown[]) => {
    this.calls.push({ method, args });
    const result = this.results.get(method);
    return result ? await result(...args) : null;
  });
  on = (event: string, fn: Listener) => {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(fn);
    return () => set!.delete(fn);
  };
  // The backend's questions to the page (dialogs) never come from this double.
  handleRequests = () => () => {};
  emit(event: string, arg: unknown): void {
    for (const fn of this.listeners.get(event) ?? []) (fn as (arg: unknown) => void)(arg);
  }
  callsOf(method: string): unknown[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }
  fail(method: string, message: string): void {
    this.results.set(method, () => Promise.reject(new Error(message)));
  }
}

export interface Harness {
  session: SessionController;
  bridge: FakeBridge;
  peers: FakePeer[];
  lastPeer(): FakePeer;
  logs(): string[];
  surface: { width: number; height: number; drawn: { x: number; y: number; w: number; h: number }[] };
  frames: (() => void)[];
  clipboard: { text: string; writes: string[]; readFails: boolean; writeFails: boolean };
}

// offerSdp: the description the session's peer connections offer.
export function makeSession(
  options: { windowKind?: WindowKind; mode?: RuntimeMode | null; deps?: Partial<SessionDeps>; offerSdp?: string } = {},
): Harness {
  const bridge = new FakeBridge();
  const peers: FakePeer[] = [];
  const surface = { width: 0, height: 0, drawn: [] as { x: number; y: number; w: number; h: number }[] };
  const frames: (() => void)[] = [];
  const clipboard = { text: '', writes: [] as string[], readFails: false, writeFails: false };
  // Pictures cross the bridge as base64, as they do in the window host: tests answer
  // runtime:ClipboardGetPng and read the runtime:ClipboardSetPng calls.
  const { readClipboardPng, writeClipboardPng } = systemClipboard(bridge as never);
  const session = new SessionController({
    bridge: bridge as never,
    createPeer: (config) => {
      const peer = new FakePeer(config, options.offerSdp);
      peers.push(peer);
      return peer;
    },
    createAudio: () => ({ setMuted: vi.fn(), remove: vi.fn() }),
    windowKind: options.windowKind ?? 'main',
    mode: options.mode ?? null,
    surface: () => ({
      get width() {
        return surface.width;
      },
      set width(v: number) {
        surface.width = v;
      },
      get height() {
        return surface.height;
      },
      set height(v: number) {
        surface.height = v;
      },
      context: () => ({
        drawImage: (picture: { width: number; height: number }, x: number, y: number) =>
          surface.drawn.push({ x, y, w: picture.width, h: picture.height }),
      }) as never,
    }),
    canvasBox: () => ({ left: 0, top: 0, width: 1600, height: 1000 }),
    decode: async (blob) => ({ width: 10, height: 10, close: () => {}, blob }) as never,
    loadImage: async () => {
      throw new Error('no image');
    },
    createObjectURL: () => 'blob:x',
    revokeObjectURL: () => {},
    requestFrame: (callback) => frames.push(callback),
    cancelFrame: () => {},
    readClipboard: async () => {
      if (clipboard.readFails) throw new Error('denied');
      return clipboard.text;
    },
    writeClipboard: async (text) => {
      if (clipboard.writeFails) throw new Error('clipboard busy');
      clipboard.writes.push(text);
    },
    readClipboardPng,
    writeClipboardPng,
    ...options.deps,
  });
  session.attach();
  return {
    session,
    bridge,
    peers,
    lastPeer: () => peers[peers.length - 1],
    logs: () => session.debugLog.map((line) => line.replace(/^\[[^\]]*\] /, '')),
    surface,
    frames,
    clipboard,
  };
}

// Lets pending promise callbacks run (fake timers leave microtasks alone).
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
