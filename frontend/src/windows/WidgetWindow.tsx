// The session widget: a single always-on-top row with the session's peer, sound, the way
// back to the main window, disconnect, and the stream's figures.
import { useEffect, useSyncExternalStore } from 'react';
import { HangUpIcon, PanelIcon, SoundIcon } from '../components/Icons';
import { useSessionVersion, useWindowSession } from '../screens/useSession';
import { DragHandle } from './DragHandle';
import { closeWidgetWindow, watchWidgetOwner } from './widgetWatch';
import type { WindowProps } from './windowProps';
import './widgets.css';

export function sessionTitle(peerId: string | undefined, role: string | undefined): string {
  if (peerId) return peerId;
  return role === 'host' ? 'Host Session' : 'Viewer Session';
}

export function WidgetWindow({ bridge, mode, shell }: WindowProps) {
  const { session } = useWindowSession(bridge, mode);
  useSessionVersion(session);
  useSyncExternalStore(shell.subscribe, shell.getVersion);

  useEffect(() => {
    if (!mode?.controlSocket) return;
    return watchWidgetOwner(bridge, mode, () => closeWidgetWindow(bridge));
  }, [bridge, mode]);

  const { state } = session;
  const audioActive = state.audioActive === true;
  const openPanel = async () => {
    try {
      await bridge.call('WidgetAction', 'open-panel');
    } catch (error) {
      console.error('open-panel failed', error);
    }
    closeWidgetWindow(bridge);
  };
  const disconnect = async () => {
    await session.disconnectSession();
    closeWidgetWindow(bridge);
  };
  return (
    <div className="shell widget-bar" data-window="widget" data-status={state.status}>
      <DragHandle bridge={bridge} />
      <span className="live-mark" title="Active Session" aria-label="Active Session" role="img" />
      <div className="widget-title">
        <strong>Active Session</strong>
        <span className="device-code">{sessionTitle(state.peerId, state.role)}</span>
      </div>
      <div className="widget-controls" role="group" aria-label="Widget controls">
        {!shell.audio.disabled && (
          <button
            className={`icon-button${audioActive ? ' active' : ''}`}
            title={audioActive ? 'Sesi Kapat' : 'Sesi Aç'}
            aria-label={audioActive ? 'Sesi Kapat' : 'Sesi Aç'}
            aria-pressed={audioActive}
            onClick={() => bridge.call('ToggleAudioStream').catch((error) => console.error('ToggleAudioStream failed', error))}
          >
            <SoundIcon muted={!audioActive} />
          </button>
        )}
        <button className="icon-button" title="Paneli ac" aria-label="Paneli ac" onClick={() => void openPanel()}>
          <PanelIcon />
        </button>
        <button className="icon-button danger" title="Baglantiyi kes" aria-label="Baglantiyi kes" onClick={() => void disconnect()}>
          <HangUpIcon />
        </button>
      </div>
      <div className="widget-stats">
        <span>{session.stats.fps} fps</span>
        <span>{session.stats.kb} KB/s</span>
      </div>
    </div>
  );
}
