// The home screen: this device's code, the field to connect to another device, and the
// recent and saved devices.
import { useEffect, useState } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { DeviceDirectory } from '../bridge/types';
import { SaveIcon, TrashIcon } from '../components/Icons';
import type { SessionController } from '../session/controller';
import { isValidDeviceCode, normalizeDeviceCode } from '../session/deviceCode';
import { askText } from '../shell/dialogQueue';
import type { Theme } from '../shell/theme';
import { homeTexts, type HomeTexts } from './homeTexts';
import { formatConnectionTime } from './status';

type Props = {
  bridge: BridgeClient;
  session: SessionController;
  directory: DeviceDirectory;
  setDirectory: (directory: DeviceDirectory) => void;
  layout: Theme;
  // Shown above the cards (the portable banner).
  banner?: React.ReactNode;
};

type CardProps = Props & { texts: HomeTexts };

// Asks for a name and saves the device; an invalid code or a cancelled prompt does nothing.
async function saveDevicePrompt(props: Props, code: string): Promise<void> {
  const normalized = normalizeDeviceCode(code);
  if (!isValidDeviceCode(normalized)) return;
  const saved = (props.directory.savedDevices ?? []).find((device) => device.id === normalized);
  const name = await askText('Cihazı Kaydet', 'Cihaz adini girin', saved?.name || `Cihaz ${normalized}`, 'Kaydet');
  if (name === null) return;
  try {
    props.setDirectory(await props.bridge.call('SaveDevice', normalized, name));
  } catch (error) {
    console.error('SaveDevice failed', error);
  }
}

function DeviceCard({ bridge, session, texts }: CardProps) {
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
        <span className="badge ok">{texts.deviceBadge}</span>
      </header>
      <p className="muted">{texts.deviceSubtitle}</p>
      <span className="field-label">Erişim Kodu</span>
      <div className="code-row">
        <div className="own-code" data-testid="own-code">
          {code || texts.unknownCode}
        </div>
        <button className="button secondary" disabled={!code} onClick={copy}>
          {copied ? 'Kopyalandı' : 'Kopyala'}
        </button>
      </div>
      <p className="note">{code ? texts.codeNote : texts.noCodeNote}</p>
    </section>
  );
}

function ConnectCard(props: CardProps) {
  const { session } = props;
  const code = session.codeField;
  const valid = isValidDeviceCode(code);
  const canConnect = valid && Boolean(session.state.myId);
  return (
    <section className="card connect-card">
      <h2>Uzak Cihaza Bağlan</h2>
      <p className="muted">{props.texts.connectSubtitle}</p>
      <input
        className="code-field"
        aria-label="Erişim kodu"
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

function RecentDevices(props: CardProps) {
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
      {recent.length === 0 && <p className="muted empty">{props.texts.noRecent}</p>}
      <div className="device-entries">
        {recent.map((device) => {
          const name = saved.find((s) => s.id === device.id)?.name || device.name;
          return (
            <div className="device-entry" key={device.id} data-device={device.id}>
              <div className="device-info">
                <strong>{name}</strong>
                <span className="device-code">{device.id}</span>
                <span className="muted small-text">{formatConnectionTime(device.lastConnectedAt)}</span>
              </div>
              <button className="button secondary small" onClick={() => props.session.setCodeField(device.id)}>
                Seç
              </button>
              {props.texts.iconButtons ? (
                <button
                  className="icon-button"
                  title="Kaydet"
                  aria-label={`${name} kaydet`}
                  onClick={() => void saveDevicePrompt(props, device.id)}
                >
                  <SaveIcon />
                </button>
              ) : (
                <button className="button secondary small" onClick={() => void saveDevicePrompt(props, device.id)}>
                  Kaydet
                </button>
              )}
            </div>
          );
        })}
      </div>
    </section>
  );
}

function SavedDevices(props: CardProps) {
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
      {props.directory.loadError && (
        <p className="error small-text" role="alert">
          {props.directory.loadError}
        </p>
      )}
      {saved.length === 0 && <p className="muted empty">{props.texts.noSaved}</p>}
      <div className="device-entries">
        {saved.map((device) => (
          <div className="device-entry" key={device.id} data-device={device.id}>
            <span className="mark">PC</span>
            <div className="device-info">
              <strong>{device.name}</strong>
              <span className="device-code">{device.id}</span>
              <span className="muted small-text">
                {props.texts.lastConnection(formatConnectionTime(device.lastConnectedAt))}
              </span>
            </div>
            <button className="button secondary small" onClick={() => props.session.setCodeField(device.id)}>
              Seç
            </button>
            <button className="button secondary small" onClick={() => void saveDevicePrompt(props, device.id)}>
              Düzenle
            </button>
            {props.texts.iconButtons ? (
              <button
                className="icon-button danger"
                title="Sil"
                aria-label={`${device.name} sil`}
                onClick={() => remove(device.id)}
              >
                <TrashIcon />
              </button>
            ) : (
              <button className="button secondary small" onClick={() => remove(device.id)}>
                Sil
              </button>
            )}
          </div>
        ))}
      </div>
    </section>
  );
}

// The corporate layout shows its error banner in its header area instead.
export function HomeScreen(props: Props) {
  const { state } = props.session;
  const texts = homeTexts[props.layout];
  const cardProps = { ...props, texts };
  return (
    <section className={`home-screen layout-${props.layout}`} data-screen="home">
      {props.layout === 'futuristic' && state.status === 'error' && state.error && (
        <div className="error-banner" role="alert">
          {state.error}
        </div>
      )}
      {props.banner}
      <div className="home-grid">
        <DeviceCard {...cardProps} />
        <ConnectCard {...cardProps} />
      </div>
      <div className="home-grid lists">
        <RecentDevices {...cardProps} />
        <SavedDevices {...cardProps} />
      </div>
    </section>
  );
}
