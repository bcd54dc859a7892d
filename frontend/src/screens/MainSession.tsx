// The main window's session screens: the settings dialog when open, the top bar, then the
// consent card, the connecting screen, the home screen or the connected screen, the status
// footer, and the password dialog and the viewer's notice over them. The corporate theme
// has a home screen of its own, with its own header and footer; the other screens are
// common to both themes.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { DeviceDirectory, RuntimeMode } from '../bridge/types';
import { GearIcon } from '../components/Icons';
import { Logo } from '../components/Logo';
import { SettingsDialog } from '../dialogs/SettingsDialog';
import type { ShellModel } from '../shell/shellModel';
import { logoFor } from '../shell/theme';
import { ConnectedScreen } from './ConnectedScreen';
import { HomeScreen } from './HomeScreen';
import { PortableBanner } from './PortableBanner';
import { ConnectingScreen, ConsentCard, PasswordDialog, StatusFooter, StatusPill, ViewerNotice } from './SessionParts';
import { statusClass, statusLabel } from './status';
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

type Props = { bridge: BridgeClient; mode: RuntimeMode | null; shell: ShellModel };

export type MainScreen = 'consent' | 'connecting' | 'home' | 'connected';

// Which screen the main area shows: a waiting request first, then the session's status.
export function mainScreenOf(status: string, requestWaiting: boolean): MainScreen {
  if (requestWaiting) return 'consent';
  if (status === 'connecting') return 'connecting';
  if (status === 'connected') return 'connected';
  return 'home';
}

function SettingsButton({ onClick }: { onClick: () => void }) {
  return (
    <button className="icon-button" title="Ayarlar" aria-label="Ayarlar" onClick={onClick}>
      <GearIcon size={18} />
    </button>
  );
}

export function MainSession({ bridge, mode, shell }: Props) {
  const { session, canvas } = useWindowSession(bridge, mode);
  useSessionVersion(session);
  useSyncExternalStore(shell.subscribe, shell.getVersion);
  const [directory, setDirectory] = useState<DeviceDirectory>(emptyDirectory);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);

  useEffect(() => {
    bridge
      .call('GetDeviceDirectory')
      .then(setDirectory)
      .catch((error) => console.error('GetDeviceDirectory failed', error));
    return bridge.on('devices:update', setDirectory);
  }, [bridge]);

  const { state } = session;
  const screen = mainScreenOf(state.status, session.host.inboundRequest !== null);
  const viewerMode = screen === 'connected' && state.role === 'viewer';
  const corporateHome = shell.theme === 'corporate' && screen === 'home';
  const home = (
    <HomeScreen
      bridge={bridge}
      session={session}
      directory={directory}
      setDirectory={setDirectory}
      layout={corporateHome ? 'corporate' : 'futuristic'}
      banner={<PortableBanner shell={shell} />}
    />
  );
  return (
    <div
      className={`shell window-main session-shell${viewerMode ? ' viewer-control-mode' : ''}${corporateHome ? ' corporate-layout' : ''}`}
      data-window="main"
      data-status={state.status}
      data-layout={corporateHome ? 'corporate' : 'futuristic'}
    >
      {settingsOpen && <SettingsDialog bridge={bridge} shell={shell} onClose={closeSettings} />}
      {corporateHome ? (
        <>
          <header className="corporate-header">
            <img src={logoFor('corporate')} alt="Parlune" height={34} />
            <span className="badge brand">Enterprise</span>
            <span className="spacer" />
            <StatusPill state={state} />
            <SettingsButton onClick={openSettings} />
          </header>
          {state.status === 'error' && (
            <div className="error-banner" role="alert">
              {statusLabel(state)}
            </div>
          )}
          <main className="main-area">{home}</main>
          <footer className="corporate-footer">
            <span className={`status-dot ${statusClass(state)}`} />
            <span className="status-label" data-testid="status-line">
              {statusLabel(state)}
            </span>
            <span className="footer-version">parlune v1.0.0 · Enterprise</span>
          </footer>
        </>
      ) : (
        <>
          <header className="top-bar">
            <Logo height={40} />
            <span className="subtitle">Enterprise</span>
            <StatusPill state={state} />
            <SettingsButton onClick={openSettings} />
          </header>
          <main className="main-area">
            {screen === 'consent' && <ConsentCard session={session} />}
            {screen === 'connecting' && <ConnectingScreen session={session} />}
            {screen === 'home' && home}
            {screen === 'connected' && <ConnectedScreen session={session} canvas={canvas} />}
          </main>
          <StatusFooter state={state} />
        </>
      )}
      <PasswordDialog session={session} />
      <ViewerNotice session={session} />
    </div>
  );
}
