// The tray control window's reading of the service's session state.
import type { BridgeClient } from '../bridge/client';
import type { ConnectionState } from '../bridge/types';

export const trayPollMs = 1500;

export function trayConnected(state: ConnectionState): boolean {
  return state.status === 'connected' || state.connected === true;
}

export function trayBadge(state: ConnectionState): { text: string; tone: string } {
  if (trayConnected(state)) return { text: 'Bağlantı Aktif', tone: 'connected' };
  if (state.status === 'connecting') return { text: 'Bağlanılıyor...', tone: 'connecting' };
  if (state.status === 'offline') return { text: 'Servis Çevrimdışı', tone: 'error' };
  return { text: 'Bağlantı Bekleniyor', tone: '' };
}

// Asks the service for its state every 1.5 s (first at once); a failed poll means the
// service is offline. The returned function stops.
export function watchServiceState(
  bridge: Pick<BridgeClient, 'call'>,
  current: () => ConnectionState,
  show: (state: ConnectionState) => void,
): () => void {
  let stopped = false;
  const poll = async () => {
    try {
      const state = await bridge.call('GetWidgetParentState');
      if (!stopped && state) show(state);
    } catch {
      if (!stopped) show({ ...current(), status: 'offline', connected: false });
    }
  };
  const timer = setInterval(() => void poll(), trayPollMs);
  void poll();
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
