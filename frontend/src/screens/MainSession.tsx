// The main window's session screens: the top bar, then the consent card, the connecting
// screen, the home screen or the connected screen, the status footer, and the password
// dialog over them.
import { useEffect, useState } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { DeviceDirectory, RuntimeMode } from '../bridge/types';
import { logoFor, type Theme } from '../shell/theme';
import { ConnectedScreen } from './ConnectedScreen';
import { HomeScreen } from './HomeScreen';
import { ConnectingScreen, ConsentCard, PasswordDialog, StatusFooter, StatusPill } from './SessionParts';
import { useSessionVersion, useWindowSession } from './useSession';
import './session.css';

const emptyDirectory: DeviceDirectory = {
  savedDevices: [],
  recentDevices: [],
  audioDisabled: false,
  audioInputDevice: '',
  audioOutputDevice: '',
  audioSource: '',
  theme: '',
};

type Props = { bridge: BridgeClient; mode: RuntimeMode | null; theme: Theme; onOpenSettings?: () => void };

export function MainSession({ bridge, mode, theme, onOpenSettings }: Props) {
  const { session, canvas } = useWindowSession(bridge, mode);
  useSessionVersion(session);
  const [directory, setDirectory] = useState<DeviceDirectory>(emptyDirectory);

  useEffect(() => {
    bridge
      .call('GetDeviceDirectory')
      .then(setDirectory)
      .catch((error) => console.error('GetDeviceDirectory failed', error));
    return bridge.on('devices:update', setDirectory);
  }, [bridge]);

  const { state } = session;
  const waiting = session.host.inboundRequest !== null;
  const connecting = state.status === 'connecting';
  const connected = state.status === 'connected';
  const viewerMode = connected && state.role === 'viewer';
  return (
    <div className={`shell window-main session-shell${viewerMode ? ' viewer-control-mode' : ''}`} data-window="main" data-status={state.status}>
      <header className="top-bar">
        <img src={logoFor(theme)} alt="Parlune" height={40} />
        <span className="subtitle">Enterprise</span>
        <StatusPill state={state} />
        <button className="icon-button" title="Ayarlar" onClick={onOpenSettings}>
          ⚙
        </button>
      </header>
      <main className="main-area">
        {waiting && <ConsentCard session={session} />}
        {!waiting && connecting && <ConnectingScreen session={session} />}
        {!waiting && !connecting && !connected && (
          <HomeScreen bridge={bridge} session={session} directory={directory} setDirectory={setDirectory} />
        )}
        {!waiting && connected && <ConnectedScreen session={session} canvas={canvas} />}
      </main>
      <StatusFooter state={state} />
      <PasswordDialog session={session} />
    </div>
  );
}
