import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionState, RuntimeMode } from '../bridge/types';
import { startingState } from '../screens/useSession';
import { ShellModel } from '../shell/shellModel';
import { bridgeWith, button, change, click, flush, render, type Rendered } from '../testing/render';
import { ServiceWidgetWindow, serviceStatusText } from './ServiceWidgetWindow';
import { TrayWindow } from './TrayWindow';
import { trayBadge } from './trayView';
import { UpdateWindow } from './UpdateWindow';
import { closesByItself, updateView } from './updateView';
import { shouldWidgetClose, watchWidgetOwner } from './widgetWatch';
import { WidgetWindow } from './WidgetWindow';

const base: RuntimeMode = { widget: false, controlSocket: '', peerId: '', role: '' };
const state = (extra: Partial<ConnectionState>): ConnectionState => ({ myId: '', connected: false, status: 'idle', ...extra });

let shown: Rendered | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  shown?.unmount();
  shown = null;
  vi.useRealTimers();
});

const advance = async (ms: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

describe('a widget and its owner', () => {
  it.each([
    ['owner connected to the same peer', 'ABCD2345', state({ status: 'connected', peerId: 'abcd-2345' }), false],
    ['owner still connecting', 'ABCD2345', state({ status: 'connecting', peerId: 'ABCD2345' }), false],
    ['owner marked connected with another status', 'ABCD2345', state({ connected: true, status: 'idle' }), false],
    ['owner idle', 'ABCD2345', state({ status: 'idle', peerId: 'ABCD2345' }), true],
    ['owner in error', 'ABCD2345', state({ status: 'error' }), true],
    ['owner connected to another peer', 'ABCD2345', state({ status: 'connected', peerId: 'OTHER234' }), true],
    ['owner names no peer', 'ABCD2345', state({ status: 'connected' }), false],
    ['widget knows no peer', '', state({ status: 'connected', peerId: 'OTHER234' }), false],
  ])('%s', (_name, own, parent, closes) => {
    expect(shouldWidgetClose(own, parent)).toBe(closes);
  });

  it('asks at once and every second, ignores failures, and closes once when the peer changes', async () => {
    let parent: ConnectionState | Error = new Error('owner busy');
    const bridge = bridgeWith({ GetWidgetParentState: () => (parent instanceof Error ? Promise.reject(parent) : parent) });
    const close = vi.fn();
    const stop = watchWidgetOwner(bridge as never, { ...base, widget: true, offerFrom: 'ABCD2345' }, close);
    await advance(0);
    expect(bridge.callsOf('GetWidgetParentState')).toHaveLength(1);
    await advance(1000);
    expect(close).not.toHaveBeenCalled();
    parent = state({ status: 'connected', peerId: 'ABCD2345' });
    await advance(1000);
    expect(close).not.toHaveBeenCalled();
    parent = state({ status: 'connected', peerId: 'OTHER234' });
    await advance(1000);
    expect(close).toHaveBeenCalledTimes(1);
    const polls = bridge.callsOf('GetWidgetParentState').length;
    await advance(3000);
    expect(bridge.callsOf('GetWidgetParentState')).toHaveLength(polls);
    stop();
  });

  it('the widget window quits itself after "Paneli ac", and after disconnecting', async () => {
    const bridge = bridgeWith({ GetWidgetParentState: () => state({ status: 'connected', peerId: 'ABCD2345' }) });
    const mode = { ...base, widget: true, controlSocket: 'http://127.0.0.1:1', peerId: 'ABCD2345', role: 'host' };
    shown = await render(<WidgetWindow bridge={bridge as never} mode={mode} shell={new ShellModel(bridge as never)} />);
    await click(button(shown.container, 'Paneli ac'));
    expect(bridge.calls.map((c) => c.method).filter((m) => m === 'WidgetAction' || m === 'runtime:Quit')).toEqual(['WidgetAction', 'runtime:Quit']);
    expect(bridge.callsOf('WidgetAction')).toEqual([['open-panel']]);
    await click(button(shown.container, 'Baglantiyi kes'));
    expect(bridge.callsOf('DisconnectPeer')).toEqual([['ABCD2345']]);
    expect(bridge.callsOf('runtime:Quit')).toHaveLength(2);
  });

  it('hides the sound button when sound is disabled in the settings', async () => {
    const bridge = bridgeWith({});
    const shell = new ShellModel(bridge as never);
    shell.audio = { ...shell.audio, disabled: true };
    shown = await render(<WidgetWindow bridge={bridge as never} mode={{ ...base, widget: true }} shell={shell} />);
    expect(shown.container.querySelector('[title="Sesi Aç"]')).toBeNull();
  });

  it('the service widget closes itself when the service goes idle', async () => {
    let parent = state({ status: 'connecting', peerId: 'VIEW2345' });
    const bridge = bridgeWith({ GetWidgetParentState: () => parent });
    const mode = { ...base, widget: true, controlSocket: 'http://127.0.0.1:1', peerId: 'VIEW2345', offerFrom: 'VIEW2345', offerPayload: '{"mode":"tcp"}' };
    shown = await render(<ServiceWidgetWindow bridge={bridge as never} mode={mode} shell={new ShellModel(bridge as never)} />);
    await advance(1000);
    expect(bridge.callsOf('runtime:Quit')).toHaveLength(0);
    expect(shown.container.querySelector('.service-widget')?.className).toContain('status-connecting');
    parent = state({ status: 'idle' });
    await advance(1000);
    expect(bridge.callsOf('runtime:Quit')).toHaveLength(1);
    expect(bridge.callsOf('ClientLog')[0][0]).toMatch(/^Servis widget offer aldi: VIEW2345 .*backend peer connection/);
  });
});

describe('dragging a widget by its handle', () => {
  const press = async (element: Element, button: number) => {
    await act(async () => {
      element.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, cancelable: true, button }));
    });
  };

  it.each([
    ['session widget', (bridge: ReturnType<typeof bridgeWith>) => <WidgetWindow bridge={bridge as never} mode={{ ...base, widget: true }} shell={new ShellModel(bridge as never)} />],
    ['service widget', (bridge: ReturnType<typeof bridgeWith>) => <ServiceWidgetWindow bridge={bridge as never} mode={{ ...base, widget: true }} shell={new ShellModel(bridge as never)} />],
  ])('the %s asks the window host to move it on a primary press only', async (_name, widget) => {
    const bridge = bridgeWith({});
    shown = await render(widget(bridge));
    const handle = shown.container.querySelector('.drag-handle');
    expect(handle).not.toBeNull();
    await press(handle!, 2);
    await press(handle!, 1);
    expect(bridge.callsOf('runtime:WindowStartMove')).toHaveLength(0);
    await press(handle!, 0);
    expect(bridge.callsOf('runtime:WindowStartMove')).toEqual([[]]);
  });
});

describe('service widget start and status', () => {
  it('starts connecting as the host of the offer sender, or logs why the offer is unreadable', () => {
    const mode = { ...base, widget: true, peerId: 'PEER2345', offerFrom: 'VIEW2345', offerPayload: 'not json' };
    const start = startingState(mode);
    expect(start).toMatchObject({ kind: 'serviceWidget', state: { connected: false, status: 'connecting', peerId: 'VIEW2345', role: 'host' } });
    expect(start.kind === 'serviceWidget' && start.log).toMatch(/^Servis widget offer parse: /);
    expect(startingState({ ...base, widget: true, controlSocket: 'http://x', peerId: 'P', role: 'viewer' })).toEqual({
      kind: 'desktopWidget',
      state: { myId: '', connected: true, status: 'connected', peerId: 'P', role: 'viewer' },
    });
    expect(startingState({ ...base, widget: true })).toEqual({ kind: 'own' });
  });

  it.each([
    [state({ status: 'connected' }), '', '', '12 fps / 340 KB/s'],
    [state({ status: 'connecting' }), 'connecting', 'checking', 'connecting'],
    [state({ status: 'connecting' }), '', 'checking', 'checking'],
    [state({ status: 'connecting' }), '', '', 'Answer gonderiliyor'],
  ])('%o, pc %s, ice %s', (s, pc, ice, text) => {
    expect(serviceStatusText({ state: s, stats: { fps: 12, kb: 340 }, connectionState: pc, iceState: ice })).toBe(text);
  });
});

describe('tray control window', () => {
  it.each([
    [state({ status: 'connected' }), 'Bağlantı Aktif'],
    [state({ connected: true, status: 'idle' }), 'Bağlantı Aktif'],
    [state({ status: 'connecting' }), 'Bağlanılıyor...'],
    [state({ status: 'offline' }), 'Servis Çevrimdışı'],
    [state({ status: 'idle' }), 'Bağlantı Bekleniyor'],
  ])('%o reads %s', (s, text) => {
    expect(trayBadge(s).text).toBe(text);
  });

  async function openTray(results: Record<string, (...args: unknown[]) => unknown>) {
    const bridge = bridgeWith(results);
    const shell = new ShellModel(bridge as never);
    shell.trayPassword = 'eski';
    const mode = { ...base, tray: true, widget: true, controlSocket: 'http://127.0.0.1:1', role: 'host' };
    shown = await render(<TrayWindow bridge={bridge as never} mode={mode} shell={shell} />);
    await flush();
    return { bridge, container: shown.container };
  }

  it('polls every 1.5 s; a failed poll means the service is offline', async () => {
    let up = true;
    const { bridge, container } = await openTray({
      GetWidgetParentState: () => (up ? state({ status: 'connected', peerId: 'VIEW2345' }) : Promise.reject(new Error('refused'))),
    });
    expect(container.textContent).toContain('Bağlı: VIEW2345');
    up = false;
    await advance(1500);
    expect(container.querySelector('[data-testid="tray-badge"]')?.textContent).toBe('Servis Çevrimdışı');
    expect(container.textContent).not.toContain('Bağlantıyı Kes');
    expect(bridge.callsOf('GetWidgetParentState')).toHaveLength(2);
  });

  it('"Ok" follows a save for 2 s; a failed or refused save does not show it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let answer: () => unknown = () => '';
    const { bridge, container } = await openTray({ GetWidgetParentState: () => state({}), SetServicePassword: () => answer() });
    await change(container.querySelector('input[type="password"]') as HTMLInputElement, 'yeni');
    await click(button(container, 'Kaydet'));
    expect(bridge.callsOf('SetServicePassword')).toEqual([['yeni']]);
    expect(button(container, 'Ok')).toBeTruthy();
    await advance(2000);
    expect(button(container, 'Kaydet')).toBeTruthy();
    for (const failing of [() => Promise.reject(new Error('denied')), () => 'şifre kaydedilemedi']) {
      answer = failing;
      await click(button(container, 'Kaydet'));
      expect(container.textContent).not.toContain('Ok');
    }
    error.mockRestore();
  });

  it('shows why the service refused a password, until a save succeeds', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let answer = 'Şifre en az 8 karakter olmalıdır.';
    const { container } = await openTray({ GetWidgetParentState: () => state({}), SetServicePassword: () => answer });
    await change(container.querySelector('input[type="password"]') as HTMLInputElement, 'kisa');
    await click(button(container, 'Kaydet'));
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('Şifre en az 8 karakter olmalıdır.');
    answer = '';
    await click(button(container, 'Kaydet'));
    expect(container.querySelector('[role="alert"]')).toBeNull();
    error.mockRestore();
  });

  it('ends a session through the service, then locally', async () => {
    const { bridge, container } = await openTray({ GetWidgetParentState: () => state({ status: 'connecting' }) });
    await click(button(container, 'Bağlantıyı Kes'));
    expect(bridge.callsOf('WidgetAction')).toEqual([['disconnect']]);
    expect(bridge.callsOf('Disconnect')).toEqual([[]]);
  });
});

describe('update window', () => {
  it.each([
    [{ info: null, error: '', starting: false }, false, ['checking', 'Kapat', true]],
    [{ info: { required: true, localVersion: '1.0.0', remoteVersion: '1.1.0' }, error: '', starting: false }, false, ['required', 'Guncelle', false]],
    [{ info: { required: true, localVersion: '1.0.0', remoteVersion: '1.1.0' }, error: '', starting: true }, false, ['required', 'Baslatiliyor...', true]],
    [{ info: { required: true, localVersion: '1.0.0', remoteVersion: '1.1.0' }, error: '', starting: false }, true, ['required', 'Guncelle', true]],
    [{ info: null, error: 'offline', starting: false }, false, ['error', 'Kapat', false]],
    [{ info: { required: false, localVersion: '1.0.0', remoteVersion: '1.0.0' }, error: '', starting: false }, false, ['current', 'Kapat', false]],
  ] as const)('%o (update active %s)', (check, active, [view, label, disabled]) => {
    const shownView = updateView(check, active);
    expect([shownView.state, shownView.button, shownView.buttonDisabled]).toEqual([view, label, disabled]);
  });

  it('closes itself only when nothing is to be done', () => {
    const current = { required: false, localVersion: '1', remoteVersion: '1' };
    expect(closesByItself({ info: current, error: '', starting: false })).toBe(true);
    expect(closesByItself({ info: { ...current, error: 'x' }, error: 'x', starting: false })).toBe(false);
    expect(closesByItself({ info: { ...current, required: true }, error: '', starting: false })).toBe(false);
    expect(closesByItself({ info: null, error: '', starting: false })).toBe(false);
  });

  async function openUpdate(results: Record<string, (...args: unknown[]) => unknown>) {
    const bridge = bridgeWith(results);
    shown = await render(<UpdateWindow bridge={bridge as never} mode={{ ...base, updateCheck: true }} shell={new ShellModel(bridge as never)} />);
    await flush();
    return { bridge, container: shown.container };
  }

  it('closes 1,200 ms after finding no update', async () => {
    const { bridge } = await openUpdate({ CheckUpdate: () => ({ required: false, localVersion: '1.0.0', remoteVersion: '1.0.0' }) });
    await advance(1100);
    expect(bridge.callsOf('runtime:Quit')).toHaveLength(0);
    await advance(100);
    expect(bridge.callsOf('runtime:Quit')).toHaveLength(1);
  });

  it('stays open when the check fails', async () => {
    const { bridge, container } = await openUpdate({ CheckUpdate: () => Promise.reject(new Error('version check failed: 502 Bad Gateway')) });
    await advance(5000);
    expect(bridge.callsOf('runtime:Quit')).toHaveLength(0);
    expect(container.textContent).toContain('version check failed: 502 Bad Gateway');
  });

  it('a failed start shows its error and offers the update again', async () => {
    const { bridge, container } = await openUpdate({
      CheckUpdate: () => ({ required: true, localVersion: '1.0.0', remoteVersion: '2.0.0' }),
      StartUpdate: () => Promise.reject(new Error('download failed: 404 Not Found')),
    });
    expect(container.textContent).toContain('1.0.0 -> 2.0.0');
    await click(button(container, 'Guncelle'));
    expect(bridge.callsOf('StartUpdate')).toHaveLength(1);
    expect(container.textContent).toContain('download failed: 404 Not Found');
    expect(button(container, 'Guncelle').disabled).toBe(false);
    await advance(5000);
    expect(bridge.callsOf('runtime:Quit')).toHaveLength(0);
  });
});
