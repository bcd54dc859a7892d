// The service widget: the unattended session that this process runs for the background
// service, with its status and a way to end it.
import { useEffect } from 'react';
import type { SessionController } from '../session/controller';
import { useSessionVersion, useWindowSession } from '../screens/useSession';
import { DragHandle } from './DragHandle';
import { sessionTitle } from './WidgetWindow';
import { closeWidgetWindow, watchWidgetOwner } from './widgetWatch';
import type { WindowProps } from './windowProps';
import './widgets.css';

export function serviceStatusClass(status: string): string {
  return status === 'connected' || status === 'error' ? status : 'connecting';
}

export function serviceStatusText(session: Pick<SessionController, 'state' | 'stats' | 'connectionState' | 'iceState'>): string {
  if (session.state.status === 'connected') return `${session.stats.fps} fps / ${session.stats.kb} KB/s`;
  return session.connectionState || session.iceState || 'Answer gonderiliyor';
}

export function ServiceWidgetWindow({ bridge, mode }: WindowProps) {
  const { session } = useWindowSession(bridge, mode);
  useSessionVersion(session);

  useEffect(() => {
    if (!mode?.controlSocket) return;
    return watchWidgetOwner(bridge, mode, () => closeWidgetWindow(bridge));
  }, [bridge, mode]);

  const { state } = session;
  const peer = state.peerId || mode?.offerFrom || '';
  const disconnect = async () => {
    await session.disconnectSession();
    closeWidgetWindow(bridge);
  };
  return (
    <div className={`shell service-widget status-${state.status}`} data-window="serviceWidget" data-status={state.status}>
      <div className="service-widget-row">
        <DragHandle bridge={bridge} />
        <div className="service-block">
          <span className="service-label">Service Session</span>
          <strong className="device-code">{sessionTitle(peer, state.role)}</strong>
        </div>
        <div className="service-status" role="status">
          <span className={`status-dot ${serviceStatusClass(state.status)}`} />
          <span data-testid="service-status">{serviceStatusText(session)}</span>
        </div>
      </div>
      <button className="button danger" onClick={() => void disconnect()}>
        Baglantiyi kes
      </button>
    </div>
  );
}
