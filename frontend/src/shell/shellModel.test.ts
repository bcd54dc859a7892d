import { describe, expect, it, vi } from 'vitest';
import { FakeBridge, settle } from '../session/testDoubles';
import type { RuntimeMode } from '../bridge/types';
import { normaliseAudioSettings, ShellModel } from './shellModel';

const base: RuntimeMode = { widget: false, controlSocket: '', peerId: '', role: '' };

function model(results: Record<string, (...args: unknown[]) => unknown> = {}) {
  const bridge = new FakeBridge();
  for (const [method, result] of Object.entries(results)) bridge.results.set(method, result);
  return { bridge, shell: new ShellModel(bridge as never) };
}

describe('loading the preferences of a window', () => {
  it.each([
    ['main window', base, ['GetAudioSettings', 'GetAudioDevices', 'GetThemeSettings', 'GetCheckUpdates']],
    [
      'tray window',
      { ...base, tray: true },
      ['GetServicePassword', 'GetUseCorvaneCodec', 'GetAudioSettings', 'GetAudioDevices', 'GetThemeSettings', 'GetCheckUpdates'],
    ],
    ['update window', { ...base, updateCheck: true }, []],
    ['widget of a desktop session', { ...base, widget: true, controlSocket: 'http://127.0.0.1:1' }, []],
    ['service widget', { ...base, widget: true, controlSocket: 'http://x', offerPayload: '{}' }, ['GetAudioSettings', 'GetAudioDevices', 'GetThemeSettings', 'GetCheckUpdates']],
  ])('%s', async (_name, mode, calls) => {
    const { bridge, shell } = model();
    await shell.loadPreferences(mode);
    expect(bridge.calls.map((c) => c.method)).toEqual(calls);
  });

  it('takes what the backend stores', async () => {
    const { shell } = model({
      GetServicePassword: () => 'gizli',
      GetUseCorvaneCodec: () => true,
      GetAudioSettings: () => ({ disabled: true, inputDevice: 'Mic', outputDevice: '', source: 'input' }),
      GetAudioDevices: () => ({ input: ['Default', 'Mic'], output: ['Default'] }),
      GetThemeSettings: () => 'corporate',
      GetCheckUpdates: () => false,
    });
    await shell.loadPreferences({ ...base, tray: true });
    expect(shell.trayPassword).toBe('gizli');
    expect(shell.useCorvaneCodec).toBe(true);
    expect(shell.audio).toEqual({ disabled: true, inputDevice: 'Mic', outputDevice: 'Default', source: 'input' });
    expect(shell.audioDevices).toEqual({ input: ['Default', 'Mic'], output: ['Default'] });
    expect(shell.theme).toBe('corporate');
    expect(shell.checkUpdates).toBe(false);
  });

  it('a failing load leaves the start value and goes on with the next', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, shell } = model({ GetCheckUpdates: () => false });
    bridge.fail('GetAudioSettings', 'boom');
    bridge.fail('GetThemeSettings', 'boom');
    await shell.loadPreferences(base);
    expect(shell.audio).toEqual({ disabled: false, inputDevice: 'Default', outputDevice: 'Default', source: 'output' });
    expect(shell.theme).toBe('futuristic');
    expect(shell.checkUpdates).toBe(false);
    expect(error).toHaveBeenCalledWith('GetAudioSettings failed', expect.any(Error));
    error.mockRestore();
  });

  it('reads stored audio texts that are missing or empty as the start values', () => {
    expect(normaliseAudioSettings(null)).toEqual({ disabled: false, inputDevice: 'Default', outputDevice: 'Default', source: 'output' });
    expect(normaliseAudioSettings({ inputDevice: '', source: 'input' })).toMatchObject({ inputDevice: 'Default', source: 'input' });
  });
});

describe('changing preferences', () => {
  it('stores all four sound settings on every change', async () => {
    const { bridge, shell } = model();
    shell.changeAudio({ source: 'input' });
    shell.changeAudio({ inputDevice: 'Mic A' });
    await settle();
    expect(bridge.callsOf('SaveAudioSettings')).toEqual([
      [false, 'Default', 'Default', 'input'],
      [false, 'Mic A', 'Default', 'input'],
    ]);
  });

  it('theme, update check and codec change at once and are stored; failures only reach the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, shell } = model();
    bridge.fail('SetCheckUpdates', 'offline');
    shell.chooseTheme('corporate');
    shell.setCheckUpdates(false);
    shell.setUseCorvaneCodec(true);
    expect([shell.theme, shell.checkUpdates, shell.useCorvaneCodec]).toEqual(['corporate', false, true]);
    await settle();
    expect(bridge.callsOf('SaveThemeSettings')).toEqual([['corporate']]);
    expect(bridge.callsOf('SetUseCorvaneCodec')).toEqual([[true]]);
    expect(shell.checkUpdates).toBe(false);
    expect(error).toHaveBeenCalledWith('SetCheckUpdates failed', expect.any(Error));
    error.mockRestore();
  });

  it('follows the update status and the update check set elsewhere', () => {
    const { bridge, shell } = model();
    const detach = shell.attach();
    bridge.emit('update:status', { active: true, message: 'Yeni surum indiriliyor...' });
    expect(shell.updateActive).toBe(true);
    bridge.emit('config:checkUpdates', false);
    expect(shell.checkUpdates).toBe(false);
    detach();
    bridge.emit('update:status', { active: false, message: '' });
    expect(shell.updateActive).toBe(true);
  });
});

describe('installing a portable copy', () => {
  it('tells the user why the installation did not start, and allows another try', async () => {
    const { bridge, shell } = model();
    bridge.fail('StartInstallation', 'download failed: 404 Not Found');
    const alert = vi.fn();
    const running = shell.startInstallation(alert);
    expect(shell.installing).toBe(true);
    await running;
    expect(alert).toHaveBeenCalledWith('Kurulum başlatılamadı: download failed: 404 Not Found');
    expect(shell.installing).toBe(false);
  });

  it('a second press while the first runs starts nothing', async () => {
    const { bridge, shell } = model({ StartInstallation: () => new Promise((r) => setTimeout(r, 10)) });
    const first = shell.startInstallation(vi.fn());
    await shell.startInstallation(vi.fn());
    await first;
    expect(bridge.callsOf('StartInstallation')).toHaveLength(1);
  });
});
