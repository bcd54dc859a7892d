// The parts of the browser's WebRTC objects the session uses, so that tests can drive the
// controller with doubles. The browser's RTCPeerConnection and RTCDataChannel fit them.
import type { StatsReportLike } from './connectionQuality';

export interface ChannelLike {
  readonly label: string;
  readonly readyState: string;
  readonly bufferedAmount: number;
  binaryType: string;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: string | ArrayBuffer | ArrayBufferView): void;
  close(): void;
  // The browser's channel says when its buffer has drained to the threshold, and when it
  // closes; a channel without these is looked at again instead.
  bufferedAmountLowThreshold?: number;
  addEventListener?(type: 'bufferedamountlow' | 'close', listener: () => void): void;
  removeEventListener?(type: 'bufferedamountlow' | 'close', listener: () => void): void;
}

export interface CandidateLike {
  candidate: string;
  type?: string | null;
  protocol?: string | null;
  toJSON(): unknown;
}

export interface TrackEventLike {
  track: { kind: string };
  streams?: readonly unknown[];
}

export interface PeerLike {
  readonly signalingState: string;
  readonly connectionState: string;
  readonly iceConnectionState: string;
  readonly iceGatheringState: string;
  onicecandidate: ((event: { candidate: CandidateLike | null }) => void) | null;
  onicecandidateerror: ((event: { errorCode?: number; errorText?: string; url?: string }) => void) | null;
  onicegatheringstatechange: ((event: unknown) => void) | null;
  oniceconnectionstatechange: ((event: unknown) => void) | null;
  onconnectionstatechange: ((event: unknown) => void) | null;
  ondatachannel: ((event: { channel: ChannelLike }) => void) | null;
  ontrack: ((event: TrackEventLike) => void) | null;
  createDataChannel(label: string): ChannelLike;
  addTransceiver(kind: string, init: { direction: string }): unknown;
  createOffer(): Promise<{ type: string; sdp?: string }>;
  createAnswer(): Promise<{ type: string; sdp?: string }>;
  setLocalDescription(description: { type: string; sdp?: string }): Promise<void>;
  setRemoteDescription(description: { type: string; sdp?: string }): Promise<void>;
  addIceCandidate(candidate: unknown): Promise<void>;
  getStats(): Promise<StatsReportLike>;
  close(): void;
}

export type PeerFactory = (config: RTCConfiguration) => PeerLike;

export const browserPeerFactory: PeerFactory = (config) =>
  new RTCPeerConnection(config) as unknown as PeerLike;

// The hidden element that plays the host's sound.
export interface AudioHandle {
  setMuted(muted: boolean): void;
  remove(): void;
}

export type AudioFactory = (event: TrackEventLike) => AudioHandle;

// Autoplaying, without controls, muted until the user turns sound on.
export const browserAudioFactory: AudioFactory = (event) => {
  const element = document.createElement('audio');
  element.autoplay = true;
  element.controls = false;
  element.muted = true;
  element.style.display = 'none';
  const stream = event.streams?.[0] as MediaStream | undefined;
  element.srcObject = stream ?? new MediaStream([event.track as MediaStreamTrack]);
  document.body.appendChild(element);
  return {
    setMuted: (muted) => {
      element.muted = muted;
      if (!muted) void element.play().catch(() => {});
    },
    remove: () => {
      element.srcObject = null;
      element.remove();
    },
  };
};

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
