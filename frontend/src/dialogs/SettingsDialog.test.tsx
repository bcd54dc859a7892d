import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ShellModel } from '../shell/shellModel';
import { bridgeWith, button, change, click, flush, render, type Rendered } from '../testing/render';
import { devicePickerEnabled } from './settingsTexts';
import { SettingsDialog } from './SettingsDialog';

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
});

async function open(results: Record<string, (...args: unknown[]) => unknown> = {}) {
  const bridge = bridgeWith({ GetServicePassword: () => 'eski-sifre', ...results });
  const shell = new ShellModel(bridge as never);
  shell.audioDevices = { input: ['Default', 'Mic A'], output: ['Default', 'Speakers B'] };
  const onClose = vi.fn();
  shown = await render(<SettingsDialog bridge={bridge as never} shell={shell} onClose={onClose} />);
  await flush();
  return { bridge, shell, onClose, container: shown.container };
}

const picker = (container: Element, which: string) => container.querySelector(`[data-picker="${which}"]`) as HTMLSelectElement;

describe('sound tab', () => {
  it.each([
    [false, 'output', { output: true, input: false }],
    [false, 'input', { output: false, input: true }],
    [true, 'output', { output: false, input: false }],
    [true, 'input', { output: false, input: false }],
  ])('disabled %s, source %s', (disabled, source, enabled) => {
    expect(devicePickerEnabled(disabled, source, 'output')).toBe(enabled.output);
    expect(devicePickerEnabled(disabled, source, 'input')).toBe(enabled.input);
  });

  it('switching the source moves which device can be chosen, and stores all four values', async () => {
    const { container, bridge } = await open();
    expect(picker(container, 'output').disabled).toBe(false);
    expect(picker(container, 'input').disabled).toBe(true);
    await change(container.querySelector('select') as HTMLSelectElement, 'input');
    expect(picker(container, 'output').disabled).toBe(true);
    await change(picker(container, 'input'), 'Mic A');
    await change(container.querySelector('input[type="checkbox"]') as HTMLInputElement, true);
    expect(picker(container, 'input').disabled).toBe(true);
    expect(bridge.callsOf('SaveAudioSettings')).toEqual([
      [false, 'Default', 'Default', 'input'],
      [false, 'Mic A', 'Default', 'input'],
      [true, 'Mic A', 'Default', 'input'],
    ]);
  });

  it('a stored device that the list no longer names stays chosen', async () => {
    const bridge = bridgeWith({});
    const shell = new ShellModel(bridge as never);
    shell.audio = { disabled: false, inputDevice: 'Default', outputDevice: 'USB Kulaklık', source: 'output' };
    shell.audioDevices = { input: ['Default'], output: ['Default'] };
    shown = await render(<SettingsDialog bridge={bridge as never} shell={shell} onClose={() => {}} />);
    expect(picker(shown.container, 'output').value).toBe('USB Kulaklık');
  });
});

describe('password tab', () => {
  it('loads the stored password when the dialog opens and confirms a save', async () => {
    const { container, bridge } = await open({ SetServicePassword: () => '' });
    await click(button(container, 'Şifre'));
    const field = container.querySelector('input[type="password"]') as HTMLInputElement;
    expect(field.value).toBe('eski-sifre');
    await change(field, 'yeni-sifre');
    await click(button(container, 'Kaydet'));
    expect(bridge.callsOf('SetServicePassword')).toEqual([['yeni-sifre']]);
    expect(container.textContent).toContain('Şifre başarıyla kaydedildi.');
    // The confirmation stays while the dialog is open, even across tabs.
    await click(button(container, 'Tema'));
    await click(button(container, 'Şifre'));
    expect(container.textContent).toContain('Şifre başarıyla kaydedildi.');
  });

  it.each([
    ['a refusal text', () => 'şifre en az 4 karakter olmalı', 'şifre en az 4 karakter olmalı'],
    ['a failed call', () => Promise.reject(new Error('permission denied')), 'permission denied'],
  ])('shows %s as the error, not the confirmation', async (_name, result, shownError) => {
    const { container } = await open({ SetServicePassword: result });
    await click(button(container, 'Şifre'));
    await click(button(container, 'Kaydet'));
    expect(container.querySelector('.form-error')?.textContent).toBe(shownError);
    expect(container.textContent).not.toContain('Şifre başarıyla kaydedildi.');
  });
});

describe('theme and update tabs, closing', () => {
  it('a theme card chooses the theme and carries the mark', async () => {
    const { container, shell, bridge } = await open();
    await click(button(container, 'Tema'));
    await click([...container.querySelectorAll('.theme-card')].find((c) => c.textContent?.includes('Corporate'))!);
    expect(shell.theme).toBe('corporate');
    expect(container.querySelector('.theme-card.chosen')?.textContent).toContain('✓');
    expect(container.querySelector('.theme-card.chosen')?.textContent).toContain('Corporate');
    expect(bridge.callsOf('SaveThemeSettings')).toEqual([['corporate']]);
  });

  it('the update box changes at once', async () => {
    const { container, bridge, shell } = await open();
    await click(button(container, 'Güncelleme'));
    await change(container.querySelector('input[type="checkbox"]') as HTMLInputElement, false);
    expect(shell.checkUpdates).toBe(false);
    expect(bridge.callsOf('SetCheckUpdates')).toEqual([[false]]);
  });

  it('arrow keys move between the tabs and wrap around', async () => {
    const { container } = await open();
    const list = container.querySelector('[role="tablist"]')!;
    const press = async (key: string) => {
      await act(async () => list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    };
    const selected = () => container.querySelector('[role="tab"][aria-selected="true"]')?.textContent;
    await press('ArrowDown');
    expect(selected()).toBe('Tema');
    await press('ArrowUp');
    await press('ArrowUp');
    expect(selected()).toBe('Güncelleme');
    expect(document.activeElement?.textContent).toBe('Güncelleme');
  });

  it('closes from its button, the backdrop and Escape, but not from a click inside', async () => {
    const { container, onClose } = await open();
    await click(container.querySelector('.settings-panel')!);
    expect(onClose).not.toHaveBeenCalled();
    await click(button(container, 'Kapat'));
    await click(container.querySelector('[data-testid="settings-backdrop"]')!);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
