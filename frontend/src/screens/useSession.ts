// The session controller of a window for React: made once, attached to the backend's
// events, ticking its statistics every second, and torn down when the page closes.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { RuntimeMode } from '../bridge/types';
import { CanvasHolder, createBrowserSession } from '../session/browserSession';
import type { SessionController } from '../session/controller';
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
    if (!session.isServiceWidget) {
      bridge
        .call('GetState')
        .then((state) => session.setState(state))
        .catch((error) => console.error('GetState failed', error));
    }
    void session.host.loadScreenConfig();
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
  }, [bridge, session]);
  return made;
}

// Re-renders the caller whenever the session changes.
export function useSessionVersion(session: SessionController): number {
  return useSyncExternalStore(session.subscribe, session.getVersion);
}
