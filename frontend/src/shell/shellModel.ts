// What a window shows besides its session: the preferences (theme, sound, update checks,
// codec), the portable mark, the update progress and the tray's password field. Loaded
// once at start for the window's kind; each failure only reaches the console and leaves
// the start value.
import type { BridgeClient } from '../bridge/client';
import type { AudioDevicesList, AudioSettings, RuntimeMode, UpdateStatusPayload } from '../bridge/types';
import { defaultTheme, normaliseTheme, type Theme } from './theme';
import { windowKindOf } from './windowKind';

export type ShellBridge = Pick<BridgeClient, 'call' | 'on'>;

export const defaultAudioSettings: AudioSettings = {
  disabled: false,
  inputDevice: 'Default',
  outputDevice: 'Default',
  source: 'output',
};

// Stored audio settings as the dialog uses them; missing or empty texts take the start values.
export function normaliseAudioSettings(value: Partial<AudioSettings> | null | undefined): AudioSettings {
  const text = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);
  return {
    disabled: value?.disabled === true,
    inputDevice: text(value?.inputDevice, defaultAudioSettings.inputDevice),
    outputDevice: text(value?.outputDevice, defaultAudioSettings.outputDevice),
    source: text(value?.source, defaultAudioSettings.source),
  };
}

function normaliseDevices(value: Partial<AudioDevicesList> | null | undefined): AudioDevicesList {
  const list = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
  return { input: list(value?.input), output: list(value?.output) };
}

const idleUpdate: UpdateStatusPayload = { active: false, message: '' };

export class ShellModel {
  version = 0;
  portable = false;
  theme: Theme = defaultTheme;
  audio: AudioSettings = defaultAudioSettings;
  audioDevices: AudioDevicesList = { input: [], output: [] };
  checkUpdates = true;
  useCorvaneCodec = false;
  updateStatus: UpdateStatusPayload = idleUpdate;
  trayPassword = '';
  installing = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly bridge: ShellBridge) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  private async load<T>(method: string, apply: (value: T) => void): Promise<void> {
    try {
      apply((await (this.bridge.call as (m: string) => Promise<unknown>)(method)) as T);
      this.changed();
    } catch (error) {
      console.error(`${method} failed`, error);
    }
  }

  async loadPortable(): Promise<void> {
    await this.load<boolean>('IsPortable', (value) => (this.portable = value === true));
  }

  // The preferences of the window's kind. The update window and the widget of a desktop
  // session load none of them.
  async loadPreferences(mode: RuntimeMode | null): Promise<void> {
    const kind = windowKindOf(mode);
    if (kind === 'update' || (kind === 'widget' && mode?.controlSocket)) return;
    if (kind === 'tray') {
      await this.load<string>('GetServicePassword', (value) => (this.trayPassword = String(value ?? '')));
      await this.load<boolean>('GetUseCorvaneCodec', (value) => (this.useCorvaneCodec = value === true));
    }
    await this.load<AudioSettings>('GetAudioSettings', (value) => (this.audio = normaliseAudioSettings(value)));
    await this.load<AudioDevicesList>('GetAudioDevices', (value) => (this.audioDevices = normaliseDevices(value)));
    await this.load<string>('GetThemeSettings', (value) => (this.theme = normaliseTheme(value)));
    await this.load<boolean>('GetCheckUpdates', (value) => (this.checkUpdates = value !== false));
  }

  // Subscribes to the events every window follows; the returned function unsubscribes.
  attach(): () => void {
    const offs = [
      this.bridge.on('update:status', (status) => {
        this.updateStatus = status && typeof status === 'object' ? status : idleUpdate;
        this.changed();
      }),
      this.bridge.on('config:checkUpdates', (enabled) => {
        this.checkUpdates = enabled === true;
        this.changed();
      }),
    ];
    return () => offs.forEach((off) => off());
  }

  get updateActive(): boolean {
    return this.updateStatus.active === true;
  }

  chooseTheme(theme: Theme): void {
    this.theme = theme;
    this.changed();
    this.bridge.call('SaveThemeSettings', theme).catch((error) => console.error('SaveThemeSettings failed', error));
  }

  // Any change of a sound setting stores all four values.
  changeAudio(change: Partial<AudioSettings>): void {
    this.audio = { ...this.audio, ...change };
    this.changed();
    const { disabled, inputDevice, outputDevice, source } = this.audio;
    this.bridge
      .call('SaveAudioSettings', disabled, inputDevice, outputDevice, source)
      .catch((error) => console.error('SaveAudioSettings failed', error));
  }

  setCheckUpdates(enabled: boolean): void {
    this.checkUpdates = enabled;
    this.changed();
    this.bridge.call('SetCheckUpdates', enabled).catch((error) => console.error('SetCheckUpdates failed', error));
  }

  setUseCorvaneCodec(enabled: boolean): void {
    this.useCorvaneCodec = enabled;
    this.changed();
    this.bridge.call('SetUseCorvaneCodec', enabled).catch((error) => console.error('SetUseCorvaneCodec failed', error));
  }

  setTrayPassword(text: string): void {
    this.trayPassword = text;
    this.changed();
  }

  // Starts the installation of this portable copy; a failure is told to the user.
  async startInstallation(alert: (text: string) => void): Promise<void> {
    if (this.installing) return;
    this.installing = true;
    this.changed();
    try {
      await this.bridge.call('StartInstallation');
    } catch (error) {
      alert(`Kurulum başlatılamadı: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      this.installing = false;
      this.changed();
    }
  }
}
