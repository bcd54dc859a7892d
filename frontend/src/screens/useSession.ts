// The session controller of a window for React: made once, attached to the backend's
// events, ticking its statistics every second, and torn down when the page closes.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { ConnectionState, RuntimeMode } from '../bridge/types';
import { CanvasHolder, createBrowserSession } from '../session/browserSession';
import type { SessionController } from '../session/controller';
import { readOfferPayload } from '../session/hostRelay';
import { windowKindOf } from '../shell/windowKind';

export interface WindowSession {
  session: SessionController;
  canvas: CanvasHolder;
}

export function useWindowSession(bridge: BridgeClient, mode: RuntimeMode | null): WindowSession {
  const [made] = useState<WindowSession>(() => {
    const canvas = new CanvasHolder();
    return { canvas, session: createBrowserSession(bridge, windowKindOf(mode), mode, canvas) };
  });
  const { session } = made;
  useEffect(() => {
    const detach = session.attach();
    const isWidget = session.deps.windowKind === 'widget' || session.deps.windowKind === 'serviceWidget';
    const start = startingState(mode);
    if (start.kind === 'desktopWidget') {
      // The session runs in the owner's window; this widget starts as its connected mirror.
      session.setState(start.state);
    } else {
      if (start.kind === 'own') {
        bridge
          .call('GetState')
          .then((state) => session.setState(state))
          .catch((error) => console.error('GetState failed', error));
      }
      void session.host.loadScreenConfig();
    }
    if (start.kind === 'serviceWidget') {
      session.setState(start.state);
      session.appendLogAndReport(start.log);
    }
    void session.loadIceConfig();
    const tick = setInterval(() => session.tick(), 1000);
    const onPageHide = () => {
      if (isWidget) return;
      bridge.call('runtime:WindowSetAlwaysOnTop', false).catch(() => {});
      session.teardownSession();
    };
    window.addEventListener('pagehide', onPageHide);
    return () => {
      detach();
      clearInterval(tick);
      window.removeEventListener('pagehide', onPageHide);
    };
    // The launch mode never changes during the page's life, so it is read once.
  }, [bridge, session]);
  return made;
}

export type StartingState =
  | { kind: 'own' }
  | { kind: 'desktopWidget'; state: ConnectionState }
  | { kind: 'serviceWidget'; state: ConnectionState; log: string };

// Where a window's session state comes from at start: the backend's own state, or for
// widgets a state made from the launch mode. The service widget's peer connection runs in
// its backend; the page only shows it.
export function startingState(mode: RuntimeMode | null): StartingState {
  const kind = windowKindOf(mode);
  if (kind === 'widget' && mode?.controlSocket) {
    return {
      kind: 'desktopWidget',
      state: { myId: '', connected: true, status: 'connected', peerId: mode.peerId, role: mode.role },
    };
  }
  if (kind === 'serviceWidget' && mode) {
    const from = mode.offerFrom || '';
    let log: string;
    try {
      const offer = readOfferPayload(mode.offerPayload);
      log = `Servis widget offer aldi: ${from} [${offer.mode}]; backend peer connection isliyor`;
    } catch (error) {
      log = `Servis widget offer parse: ${error instanceof Error ? error.message : String(error)}`;
    }
    return {
      kind: 'serviceWidget',
      state: { myId: '', connected: false, status: 'connecting', peerId: from || mode.peerId, role: 'host' },
      log,
    };
  }
  return { kind: 'own' };
}

// Re-renders the caller whenever the session changes.
export function useSessionVersion(session: SessionController): number {
  return useSyncExternalStore(session.subscribe, session.getVersion);
}
