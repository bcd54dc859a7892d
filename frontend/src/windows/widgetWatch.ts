// A widget lives only as long as its owner's session: it asks the owner for its state once
// a second and closes itself when that session has ended or belongs to another peer.
import type { BridgeClient } from '../bridge/client';
import type { ConnectionState, RuntimeMode } from '../bridge/types';
import { normalizeDeviceCode } from '../session/deviceCode';

export const widgetPollMs = 1000;

// The widget's own peer: the one named at launch, else the offer's sender.
export function widgetOwnPeer(mode: RuntimeMode | null): string {
  return normalizeDeviceCode(mode?.peerId || mode?.offerFrom || '');
}

export function shouldWidgetClose(ownPeer: string, parent: ConnectionState | null | undefined): boolean {
  // No answer is no news; only a state that says so ends the widget.
  if (!parent) return false;
  const active = parent.connected === true || parent.status === 'connected' || parent.status === 'connecting';
  if (!active) return true;
  const theirs = normalizeDeviceCode(parent.peerId);
  const own = normalizeDeviceCode(ownPeer);
  return own !== '' && theirs !== '' && own !== theirs;
}

type Caller = Pick<BridgeClient, 'call'>;

// Starts the watch (first poll at once); failed polls are ignored. The returned function
// stops it. `close` runs at most once.
export function watchWidgetOwner(bridge: Caller, mode: RuntimeMode | null, close: () => void): () => void {
  const own = widgetOwnPeer(mode);
  let stopped = false;
  let busy = false;
  const poll = async () => {
    if (stopped || busy) return;
    busy = true;
    try {
      const parent = await bridge.call('GetWidgetParentState');
      if (!stopped && shouldWidgetClose(own, parent)) {
        stopped = true;
        clearInterval(timer);
        close();
      }
    } catch {
      // The owner may be busy; the next tick asks again.
    } finally {
      busy = false;
    }
  };
  const timer = setInterval(() => void poll(), widgetPollMs);
  void poll();
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

// Ends this widget's process.
export function closeWidgetWindow(bridge: Caller): void {
  bridge.call('runtime:Quit').catch((error) => console.error('Quit failed', error));
}
