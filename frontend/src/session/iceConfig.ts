// The STUN and TURN servers of the interface's peer connections.
import type { ICEConfig, ICEServer } from '../bridge/types';

export type SessionMode = 'udp' | 'tcp';

// The shipped provider: used only when the backend's list is missing or empty. The
// backend fetches the deployment's own lists, so these rarely matter.
export const builtInIceProvider = {
  stunHosts: ['stun.parlune.example', 'stun1.parlune.example'],
  turnHost: 'turn.parlune.example',
  turnUsername: 'pln_cc54ff605e5a335072b8fd64b1207a4868497ed5863dacbf65c01d97efce',
  turnCredential: '1096840057b892ca7fde55ad0feac489087c78ec254f1bfbf0dcf10e4aba3463',
};

export function builtInIceConfig(provider = builtInIceProvider): ICEConfig {
  const { stunHosts, turnHost, turnUsername: username, turnCredential: credential } = provider;
  return {
    udp: [
      ...stunHosts.map((host) => ({ urls: [`stun:${host}:19302`] })),
      {
        urls: [`turn:${turnHost}:3478?transport=udp`, `turn:${turnHost}:53?transport=udp`],
        username,
        credential,
      },
    ],
    tcp: [
      {
        urls: [
          `turn:${turnHost}:3478?transport=tcp`,
          `turn:${turnHost}:80?transport=tcp`,
          `turns:${turnHost}:5349?transport=tcp`,
          `turns:${turnHost}:443?transport=tcp`,
        ],
        username,
        credential,
      },
    ],
  };
}

function cleanList(list: ICEServer[] | null | undefined): ICEServer[] {
  const out: ICEServer[] = [];
  for (const server of Array.isArray(list) ? list : []) {
    if (!server || !server.urls || (Array.isArray(server.urls) && server.urls.length === 0)) continue;
    const kept: ICEServer = { urls: server.urls };
    if (server.username) kept.username = server.username;
    if (server.credential) kept.credential = server.credential;
    out.push(kept);
  }
  return out;
}

// Servers without URLs are dropped, empty credentials left out; a list that comes out
// empty is the built-in list of the same name.
export function normalizeIceConfig(config: Partial<ICEConfig> | null | undefined): ICEConfig {
  const builtIn = builtInIceConfig();
  const udp = cleanList(config?.udp);
  const tcp = cleanList(config?.tcp);
  return { udp: udp.length ? udp : builtIn.udp, tcp: tcp.length ? tcp : builtIn.tcp };
}

// Chromium's pre-gathered candidate pool is left off: with it, a session started soon
// after another sometimes signalled candidates whose ports answered with other ICE
// credentials than the description's, so the host's checks were never answered and the
// session hung in "connecting" (ICE connected on the viewer, "checking" on the host).
export const iceCandidatePoolSize = 0;

// Relay-only mode ("tcp") uses the TCP list and only relayed candidates.
export function buildPeerConfig(mode: SessionMode, lists: ICEConfig): RTCConfiguration {
  const config: RTCConfiguration = {
    iceServers: (mode === 'tcp' ? lists.tcp : lists.udp) as RTCIceServer[],
    iceCandidatePoolSize,
  };
  if (mode === 'tcp') config.iceTransportPolicy = 'relay';
  return config;
}
