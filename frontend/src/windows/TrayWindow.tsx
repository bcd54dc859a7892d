// The service control window of the tray: the service's session state, the remote access
// password, the experimental codec and the update check, and a way to end the session.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useSessionVersion, useWindowSession } from '../screens/useSession';
import { trayBadge, trayConnected, watchServiceState } from './trayView';
import type { WindowProps } from './windowProps';
import './windows.css';

export function TrayWindow({ bridge, mode, shell }: WindowProps) {
  const { session } = useWindowSession(bridge, mode);
  useSessionVersion(session);
  useSyncExternalStore(shell.subscribe, shell.getVersion);
  const [saved, setSaved] = useState(false);
  // Why the last save was refused (a password too short), in the service's own words.
  const [refusal, setRefusal] = useState('');

  useEffect(() => {
    if (!mode?.controlSocket) return;
    return watchServiceState(
      bridge,
      () => session.state,
      (state) => session.setState(state),
    );
  }, [bridge, mode, session]);

  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), 2000);
    return () => clearTimeout(timer);
  }, [saved]);

  const { state } = session;
  const connected = trayConnected(state);
  const badge = trayBadge(state);
  const savePassword = async () => {
    try {
      const refused = String((await bridge.call('SetServicePassword', shell.trayPassword)) ?? '');
      setRefusal(refused);
      if (!refused) setSaved(true);
      else console.error('SetServicePassword refused', refused);
    } catch (error) {
      setRefusal('');
      console.error('SetServicePassword failed', error);
    }
  };
  const disconnect = async () => {
    try {
      await bridge.call('WidgetAction', 'disconnect');
    } catch (error) {
      console.error('disconnect failed', error);
    }
    bridge.call('Disconnect').catch((error) => console.error('Disconnect failed', error));
  };
  return (
    <div className="shell tray-window" data-window="tray" data-status={state.status}>
      <section className="tray-status">
        <div className="tray-row">
          <span className="tray-heading">Bağlantı Durumu</span>
          <span className={`badge status-badge ${badge.tone}`} data-testid="tray-badge">
            {badge.text}
          </span>
        </div>
        {connected && state.peerId && (
          <div className="tray-peer">
            <span className="muted">Bağlı:</span> <strong className="device-code">{state.peerId}</strong>
          </div>
        )}
      </section>
      <label className="tray-field">
        <span className="field-label">Uzak Erişim Şifresi</span>
        <span className="tray-row">
          <input
            type="password"
            value={shell.trayPassword}
            placeholder="Şifre yok"
            autoComplete="new-password"
            onChange={(e) => shell.setTrayPassword(e.target.value)}
          />
          <button className="button small" onClick={() => void savePassword()}>
            {saved ? 'Ok' : 'Kaydet'}
          </button>
        </span>
        {refusal && (
          <span className="tray-error" role="alert">
            {refusal}
          </span>
        )}
      </label>
      <label className="check-row">
        <input type="checkbox" checked={shell.useCorvaneCodec} onChange={(e) => shell.setUseCorvaneCodec(e.target.checked)} />
        <span>Deneysel: Corvane Codec Kullan</span>
      </label>
      <label className="check-row">
        <input type="checkbox" checked={shell.checkUpdates} onChange={(e) => shell.setCheckUpdates(e.target.checked)} />
        <span>Güncellemeleri kontrol et</span>
      </label>
      {(connected || state.status === 'connecting') && (
        <button className="button danger small" onClick={() => void disconnect()}>
          Bağlantıyı Kes
        </button>
      )}
    </div>
  );
}
