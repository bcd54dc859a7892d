// The settings dialog: sound source and devices, theme, the connection password and the
// update check, in four tabs.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { BridgeClient } from '../bridge/client';
import { CloseIcon } from '../components/Icons';
import type { ShellModel } from '../shell/shellModel';
import type { Theme } from '../shell/theme';
import { devicePickerEnabled, settingsTabs, settingsTexts, type SettingsTab, type SettingsTexts } from './settingsTexts';
import './settings.css';

type Props = {
  bridge: Pick<BridgeClient, 'call'>;
  shell: ShellModel;
  onClose: () => void;
};

type TabProps = { shell: ShellModel; texts: SettingsTexts };

// The stored choice stays visible even when the device list no longer names it.
function deviceOptions(names: string[], current: string): string[] {
  return names.includes(current) ? names : [current, ...names];
}

function AudioTab({ shell, texts }: TabProps) {
  const { disabled, inputDevice, outputDevice, source } = shell.audio;
  return (
    <div className="settings-section" data-tab-panel="audio">
      <h3>{texts.audioHeading}</h3>
      <label className="check-row">
        <input type="checkbox" checked={disabled} onChange={(e) => shell.changeAudio({ disabled: e.target.checked })} />
        <span>Ses aktarımını kalıcı olarak devre dışı bırak</span>
      </label>
      <label className="field">
        <span className="field-label">{texts.sourceLabel}</span>
        <select value={source} onChange={(e) => shell.changeAudio({ source: e.target.value })}>
          <option value="output">Sistem Sesi (Hoparlör/Loopback)</option>
          <option value="input">Mikrofon (Input)</option>
        </select>
      </label>
      <label className="field">
        <span className="field-label">{texts.outputLabel}</span>
        <select
          value={outputDevice}
          disabled={!devicePickerEnabled(disabled, source, 'output')}
          onChange={(e) => shell.changeAudio({ outputDevice: e.target.value })}
          data-picker="output"
        >
          {deviceOptions(shell.audioDevices.output, outputDevice).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">{texts.inputLabel}</span>
        <select
          value={inputDevice}
          disabled={!devicePickerEnabled(disabled, source, 'input')}
          onChange={(e) => shell.changeAudio({ inputDevice: e.target.value })}
          data-picker="input"
        >
          {deviceOptions(shell.audioDevices.input, inputDevice).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

function ThemeTab({ shell, texts }: TabProps) {
  const cards: { theme: Theme; title: string; description: string }[] = [
    { theme: 'futuristic', title: 'Futuristic', description: texts.futuristicDescription },
    { theme: 'corporate', title: 'Corporate', description: texts.corporateDescription },
  ];
  return (
    <div className="settings-section" data-tab-panel="theme">
      <h3>{texts.themeHeading}</h3>
      <p className="muted">Uygulamanın görünümünü değiştirmek için bir tema seçin.</p>
      <div className="theme-cards">
        {cards.map((card) => {
          const chosen = shell.theme === card.theme;
          return (
            <button
              key={card.theme}
              className={`theme-card preview-${card.theme}${chosen ? ' chosen' : ''}`}
              aria-pressed={chosen}
              onClick={() => shell.chooseTheme(card.theme)}
            >
              <span className="theme-swatch" aria-hidden="true" />
              <strong>{card.title}</strong>
              <span className="muted">{card.description}</span>
              {chosen && <span className="theme-mark">✓</span>}
            </button>
          );
        })}
      </div>
    </div>
  );
}

// The connection password field with its outcome; it lives as long as the dialog is open.
function usePasswordForm(bridge: Props['bridge']) {
  const [password, setPassword] = useState('');
  const [success, setSuccess] = useState('');
  const [error, setError] = useState('');
  useEffect(() => {
    bridge
      .call('GetServicePassword')
      .then((stored) => setPassword(String(stored ?? '')))
      .catch((failure) => console.error('GetServicePassword failed', failure));
  }, [bridge]);
  const save = async () => {
    setSuccess('');
    setError('');
    try {
      const refusal = await bridge.call('SetServicePassword', password);
      if (refusal) setError(String(refusal));
      else setSuccess('Şifre başarıyla kaydedildi.');
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };
  return { password, setPassword, success, error, save };
}

function SecurityTab({ form }: { form: ReturnType<typeof usePasswordForm> }) {
  const { password, setPassword, success, error, save } = form;
  return (
    <div className="settings-section" data-tab-panel="security">
      <h3>Bağlantı Şifresi</h3>
      <p className="muted">
        Uzak cihazların (onaysız/şifreli erişim modunda) bu bilgisayara bağlanırken kullanacağı şifreyi belirleyin. Boş
        bırakırsanız onaysız bağlantılara izin verilmeyecek ve her zaman onay istenecektir.
      </p>
      <label className="field">
        <span className="field-label">Yeni Şifre</span>
        <input
          type="password"
          value={password}
          placeholder="Şifreyi girin veya boş bırakın"
          autoComplete="new-password"
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
        />
      </label>
      <div className="actions">
        <button className="button" onClick={() => void save()}>
          Kaydet
        </button>
      </div>
      {success && (
        <p className="form-success" role="status">
          {success}
        </p>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function UpdatesTab({ shell }: { shell: ShellModel }) {
  return (
    <div className="settings-section" data-tab-panel="updates">
      <h3>Güncelleme Ayarları</h3>
      <p className="muted">Uygulama ve servis güncellemelerinin davranışını buradan yapılandırabilirsiniz.</p>
      <label className="check-row">
        <input type="checkbox" checked={shell.checkUpdates} onChange={(e) => shell.setCheckUpdates(e.target.checked)} />
        <span>Güncellemeleri kontrol et</span>
      </label>
      <p className="hint">İşaretlendiğinde uygulama başlangıcında ve arka planda yeni sürümler otomatik olarak denetlenir.</p>
    </div>
  );
}

// Mounted while open: each opening starts on the sound tab with fresh password texts.
export function SettingsDialog({ bridge, shell, onClose }: Props) {
  useSyncExternalStore(shell.subscribe, shell.getVersion);
  const [tab, setTab] = useState<SettingsTab>('audio');
  const passwordForm = usePasswordForm(bridge);
  const texts = settingsTexts[shell.theme];
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div
      className="dialog-backdrop"
      data-testid="settings-backdrop"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="card dialog settings-dialog" role="dialog" aria-modal="true" aria-labelledby="settings-title">
        <header className="settings-header">
          <h2 id="settings-title">Ayarlar</h2>
          <button className="icon-button" aria-label="Kapat" title="Kapat" onClick={onClose} autoFocus>
            <CloseIcon />
          </button>
        </header>
        <div className="settings-body">
          <div
            className="settings-tabs"
            role="tablist"
            aria-orientation="vertical"
            onKeyDown={(event) => {
              // Arrow keys move between the tabs, as in any tab list.
              const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
              if (!step) return;
              event.preventDefault();
              const index = settingsTabs.findIndex((entry) => entry.id === tab);
              const next = settingsTabs[(index + step + settingsTabs.length) % settingsTabs.length];
              setTab(next.id);
              const buttons = event.currentTarget.querySelectorAll<HTMLButtonElement>('[role="tab"]');
              buttons[settingsTabs.indexOf(next)]?.focus();
            }}
          >
            {settingsTabs.map((entry) => (
              <button
                key={entry.id}
                role="tab"
                aria-selected={tab === entry.id}
                className={`settings-tab${tab === entry.id ? ' active' : ''}`}
                onClick={() => setTab(entry.id)}
              >
                {entry.label}
              </button>
            ))}
          </div>
          <div className="settings-panel" role="tabpanel">
            {tab === 'audio' && <AudioTab shell={shell} texts={texts} />}
            {tab === 'theme' && <ThemeTab shell={shell} texts={texts} />}
            {tab === 'security' && <SecurityTab form={passwordForm} />}
            {tab === 'updates' && <UpdatesTab shell={shell} />}
          </div>
        </div>
      </div>
    </div>
  );
}
