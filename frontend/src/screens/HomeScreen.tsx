// The home screen: this device's code, the field to connect to another device, and the
// recent and saved devices.
import { useEffect, useState } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { DeviceDirectory } from '../bridge/types';
import type { SessionController } from '../session/controller';
import { isValidDeviceCode, normalizeDeviceCode } from '../session/deviceCode';
import { formatConnectionTime } from './status';

type Props = {
  bridge: BridgeClient;
  session: SessionController;
  directory: DeviceDirectory;
  setDirectory: (directory: DeviceDirectory) => void;
};

// Asks for a name and saves the device; an invalid code or a cancelled prompt does nothing.
async function saveDevicePrompt(props: Props, code: string): Promise<void> {
  const normalized = normalizeDeviceCode(code);
  if (!isValidDeviceCode(normalized)) return;
  const saved = (props.directory.savedDevices ?? []).find((device) => device.id === normalized);
  const name = window.prompt('Cihaz adini girin', saved?.name || `Cihaz ${normalized}`);
  if (name === null) return;
  try {
    props.setDirectory(await props.bridge.call('SaveDevice', normalized, name));
  } catch (error) {
    console.error('SaveDevice failed', error);
  }
}

function DeviceCard({ bridge, session }: Props) {
  const [copied, setCopied] = useState(false);
  const code = session.state.myId;
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    bridge
      .call('runtime:ClipboardSetText', code)
      .then(() => setCopied(true))
      .catch((error) => console.error('copy failed', error));
  };
  return (
    <section className="card device-card">
      <header>
        <h2>Cihazınız</h2>
        <span className="badge">AKTİF</span>
      </header>
      <p className="muted">Bağlantı için hazır</p>
      <label className="muted">Erişim Kodu</label>
      <div className="own-code" data-testid="own-code">
        {code || '........'}
      </div>
      <button className="button secondary" disabled={!code} onClick={copy}>
        {copied ? 'Kopyalandı' : 'Kopyala'}
      </button>
      <p className="note">{code ? 'Bu sabit kod cihazınıza özeldir.' : 'Uzak cihaz sunucusuna bağlaniyor...'}</p>
    </section>
  );
}

function ConnectCard(props: Props) {
  const { session } = props;
  const code = session.codeField;
  const valid = isValidDeviceCode(code);
  const canConnect = valid && Boolean(session.state.myId);
  return (
    <section className="card connect-card">
      <h2>Uzak Cihaza Bağlan</h2>
      <p className="muted">Erişim kodu girin</p>
      <input
        className="code-field"
        data-testid="code-field"
        placeholder="A1B2C3D4"
        maxLength={8}
        value={code}
        onChange={(event) => session.setCodeField(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && valid) void session.connectToDevice();
        }}
      />
      <div className="actions">
        <button className="button secondary" disabled={!valid} onClick={() => void saveDevicePrompt(props, code)}>
          Kaydet
        </button>
        <button className="button" disabled={!canConnect} onClick={() => void session.connectToDevice()}>
          Bağlan
        </button>
      </div>
    </section>
  );
}

function RecentDevices(props: Props) {
  const recent = [...(props.directory.recentDevices ?? [])].sort((a, b) =>
    String(b.lastConnectedAt).localeCompare(String(a.lastConnectedAt)),
  );
  const saved = props.directory.savedDevices ?? [];
  return (
    <section className="card device-list" data-list="recent">
      <header>
        <h3>Son Oturumlar</h3>
        <span className="count">{recent.length} cihaz</span>
      </header>
      {recent.length === 0 && <p className="muted">Henuz bağlantı geçmişi yok.</p>}
      {recent.map((device) => (
        <div className="device-entry" key={device.id} data-device={device.id}>
          <strong>{saved.find((s) => s.id === device.id)?.name || device.name}</strong>
          <span className="device-code">{device.id}</span>
          <span className="muted">{formatConnectionTime(device.lastConnectedAt)}</span>
          <button className="button secondary small" onClick={() => props.session.setCodeField(device.id)}>
            Seç
          </button>
          <button className="button secondary small" onClick={() => void saveDevicePrompt(props, device.id)}>
            Kaydet
          </button>
        </div>
      ))}
    </section>
  );
}

function SavedDevices(props: Props) {
  const saved = props.directory.savedDevices ?? [];
  const remove = (code: string) => {
    props.bridge
      .call('DeleteSavedDevice', code)
      .then(props.setDirectory)
      .catch((error) => console.error('DeleteSavedDevice failed', error));
  };
  return (
    <section className="card device-list" data-list="saved">
      <header>
        <h3>Kayıtlı Cihazlar</h3>
        <span className="count">{saved.length} kayıt</span>
      </header>
      {saved.length === 0 && <p className="muted">Henuz kayıtlı cihaz yok.</p>}
      {saved.map((device) => (
        <div className="device-entry" key={device.id} data-device={device.id}>
          <span className="mark">PC</span>
          <strong>{device.name}</strong>
          <span className="device-code">{device.id}</span>
          <span className="muted">Son bağlantı {formatConnectionTime(device.lastConnectedAt)}</span>
          <button className="button secondary small" onClick={() => props.session.setCodeField(device.id)}>
            Seç
          </button>
          <button className="button secondary small" onClick={() => void saveDevicePrompt(props, device.id)}>
            Düzenle
          </button>
          <button className="button secondary small" onClick={() => remove(device.id)}>
            Sil
          </button>
        </div>
      ))}
    </section>
  );
}

export function HomeScreen(props: Props) {
  const { state } = props.session;
  return (
    <section className="home-screen" data-screen="home">
      {state.status === 'error' && state.error && <div className="error-banner">{state.error}</div>}
      <div className="home-grid">
        <DeviceCard {...props} />
        <ConnectCard {...props} />
      </div>
      <div className="home-grid">
        <RecentDevices {...props} />
        <SavedDevices {...props} />
      </div>
    </section>
  );
}
