import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeClient } from '../bridge/client';
import { FakeBridge, FakePeer } from '../session/testDoubles';
import { DialogHost } from '../shell/DialogHost';
import { ShellModel } from '../shell/shellModel';
import { MainSession, mainScreenOf } from './MainSession';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let bridge: FakeBridge;

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  bridge = new FakeBridge();
  bridge.results.set('GetState', () => ({ myId: '', connected: false, status: 'idle' }));
  bridge.results.set('GetDeviceDirectory', () => ({
    savedDevices: [{ id: 'SAVED234', name: 'Ofis', addedAt: '' }],
    recentDevices: [
      { id: 'SAVED234', name: 'eski ad', lastConnectedAt: '2025-03-05T11:07:00Z' },
      { id: 'OTHER567', name: 'Ev', lastConnectedAt: '2025-03-06T11:07:00Z' },
    ],
  }));
  bridge.results.set('GetScreenConfig', () => ({ fps: 15, quality: 60 }));
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

async function render() {
  await act(async () => {
    root.render(
      <>
        <MainSession bridge={bridge as unknown as BridgeClient} mode={null} shell={new ShellModel(bridge as never)} />
        <DialogHost bridge={bridge} />
      </>,
    );
  });
}

const text = () => container.textContent ?? '';
const button = (label: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement;

async function typeInto(field: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, value);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function emit(event: string, arg: unknown) {
  await act(async () => bridge.emit(event, arg));
}

describe('the main window screens', () => {
  it('keeps Bağlan disabled until the code is whole and the own code is known', async () => {
    await render();
    const field = container.querySelector('[data-testid="code-field"]') as HTMLInputElement;
    expect(text()).toContain('Sunucu bekleniyor.');
    expect(text()).toContain('........');
    await act(async () => window.parluneSession!.setCodeField('ab12-cd34'));
    expect(field.value).toBe('AB12CD34');
    expect(button('Bağlan').disabled).toBe(true);
    await emit('state:update', { myId: 'MINE2345', connected: false, status: 'idle' });
    expect(button('Bağlan').disabled).toBe(false);
    expect(text()).toContain('Bağlantı için hazır.');
  });

  it('lists recent devices newest first under their saved names', async () => {
    await render();
    const recent = [...container.querySelectorAll('[data-list="recent"] [data-device]')];
    expect(recent.map((e) => e.getAttribute('data-device'))).toEqual(['OTHER567', 'SAVED234']);
    expect(recent[1].textContent).toContain('Ofis');
    expect(text()).toContain('2 cihaz');
    expect(text()).toContain('1 kayıt');
  });

  it('shows the consent card over everything, then the connecting screen with its chips', async () => {
    await render();
    await emit('state:update', { myId: 'MINE2345', connected: false, status: 'connecting', peerId: 'VIEW2345', role: 'host' });
    expect(container.querySelector('[data-screen="connecting"]')).not.toBeNull();
    expect(text()).toContain('VIEW2345 ile ICE müzakeresi...');
    expect(text()).toContain('Gathering: -');
    expect(text()).not.toContain('Log bekleniyor...');
    await act(async () => button('Temizle').click());
    expect(text()).toContain('Log bekleniyor...');
    await emit('signaling:offer', { from: 'VIEW2345', payload: { mode: 'udp', description: { type: 'offer', sdp: 'x' } } });
    expect(container.querySelector('[data-screen="consent"]')?.textContent).toContain('Asagidaki cihaz ekraniniza erismek istiyor:VIEW2345');
    expect(container.querySelector('[data-screen="connecting"]')).toBeNull();
    await act(async () => button('Reddet').click());
    expect(bridge.callsOf('RejectPeer')).toEqual([['VIEW2345']]);
    expect(container.querySelector('[data-screen="consent"]')).toBeNull();
  });

  it('a connected viewer fills the window with the picture; the host sees its sharing screen', async () => {
    await render();
    await emit('state:update', { myId: 'M', connected: true, status: 'connected', peerId: 'HOST2345', role: 'viewer' });
    expect(container.querySelector('.viewer-control-mode')).not.toBeNull();
    expect(text()).toContain('Yayın bekleniyor...');
    expect(text()).toContain('Ses Kapalı');
    await emit('state:update', { myId: 'M', connected: true, status: 'connected', peerId: 'VIEW2345', role: 'host' });
    expect(container.querySelector('.viewer-control-mode')).toBeNull();
    expect(text()).toContain('VIEW2345 ekranınızı görüntüleyip müdahalede bulunabilir.');
    expect(text()).toContain('Host yayin modu');
    expect(text()).toContain('VIEW2345 ile bağlı');
  });

  it("the side log's X closes the panel; Temizle clears it", async () => {
    await render();
    await emit('state:update', { myId: 'M', connected: true, status: 'connected', peerId: 'VIEW2345', role: 'host' });
    await act(async () => window.parluneSession!.appendLog('bir satır'));
    await act(async () => button('Log').click());
    const panel = () => container.querySelector('[data-panel="side-log"]');
    expect(panel()?.textContent).toContain('bir satır');
    await act(async () => button('Temizle').click());
    expect(panel()?.textContent).not.toContain('bir satır');
    await act(async () => window.parluneSession!.appendLog('ikinci satır'));
    await act(async () => button('X').click());
    expect(panel()).toBeNull();
    expect(window.parluneSession!.debugLog.some((line) => line.endsWith('ikinci satır'))).toBe(true);
  });

  it('the viewer sees the wait for the host, then the refusal in the modal dialog', async () => {
    vi.stubGlobal('RTCPeerConnection', FakePeer);
    await render();
    await emit('state:update', { myId: 'MINE2345', connected: false, status: 'idle' });
    await act(async () => window.parluneSession!.setCodeField('HOST2345'));
    await act(async () => button('Bağlan').click());
    await emit('state:update', { myId: 'MINE2345', connected: false, status: 'connecting', peerId: 'HOST2345', role: 'viewer' });
    expect(container.querySelector('[data-testid="connect-phase"]')?.textContent).toBe(
      'Karşı tarafın bağlantı isteğinizi onaylaması bekleniyor...',
    );
    await emit('state:update', { myId: 'MINE2345', connected: false, status: 'idle' });
    await emit('signaling:disconnect', { from: 'HOST2345', reason: 'rejected' });
    const dialog = container.querySelector('[data-dialog="modal"]');
    expect(dialog?.getAttribute('aria-label')).toBe('Bağlantı kurulamadı');
    expect(dialog?.textContent).toContain('Karşı taraf bağlantı isteğinizi reddetti.');
    await act(async () => button('Tamam').click());
    expect(container.querySelector('[data-dialog="modal"]')).toBeNull();
    vi.unstubAllGlobals();
  });

  it('opens the password dialog with the reason text', async () => {
    await render();
    await emit('signaling:password_error', { reason: 'invalid_password', spake2: { share: 'QUJD' } });
    expect(container.querySelector('[data-screen="password"]')?.textContent).toContain('Geçersiz şifre! Lütfen tekrar deneyin:');
  });
});

describe('main window layouts and device prompts', () => {
  it.each([
    ['home for idle', 'idle', false, 'home'],
    ['home for an error', 'error', false, 'home'],
    ['connecting', 'connecting', false, 'connecting'],
    ['connected', 'connected', false, 'connected'],
    ['a waiting request over a connecting session', 'connecting', true, 'consent'],
    ['a waiting request over an idle one', 'idle', true, 'consent'],
  ])('%s', (_name, status, waiting, screen) => {
    expect(mainScreenOf(status, waiting)).toBe(screen);
  });

  it('with the corporate theme, a request shows the common layout with the consent card, and the corporate home after the decision', async () => {
    const shell = new ShellModel(bridge as never);
    shell.theme = 'corporate';
    await act(async () => {
      root.render(<MainSession bridge={bridge as unknown as BridgeClient} mode={null} shell={shell} />);
    });
    expect(container.querySelector('[data-layout="corporate"] .corporate-header')).not.toBeNull();
    await emit('signaling:offer', { from: 'VIEW2345', payload: { mode: 'udp', description: { type: 'offer', sdp: 'x' } } });
    expect(container.querySelector('[data-screen="consent"]')).not.toBeNull();
    expect(container.querySelector('.corporate-header')).toBeNull();
    expect(container.querySelector('.top-bar')).not.toBeNull();
    await act(async () => button('Reddet').click());
    expect(container.querySelector('.corporate-header')).not.toBeNull();
  });

  it.each([
    ['a saved code keeps its name', 'SAVED234', 'Ofis'],
    ['an unsaved code gets a made-up name', 'ABCD2345', 'Cihaz ABCD2345'],
  ])('save prompt: %s', async (_name, code, prefill) => {
    bridge.results.set('SaveDevice', (id, name) => ({ savedDevices: [{ id, name, addedAt: '' }], recentDevices: [] }));
    await render();
    await act(async () => window.parluneSession!.setCodeField(code));
    await act(async () => button('Kaydet').click());
    const dialog = container.querySelector('[data-dialog="modal"]')!;
    expect(dialog.querySelector('.dialog-message')?.textContent).toBe('Cihaz adini girin');
    const field = dialog.querySelector('input')!;
    expect(field.value).toBe(prefill);
    await typeInto(field, 'Yeni Ad');
    await act(async () => [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Kaydet')!.click());
    await act(async () => {});
    expect(container.querySelector('[data-dialog="modal"]')).toBeNull();
    expect(bridge.callsOf('SaveDevice')).toEqual([[code, 'Yeni Ad']]);
    expect(container.querySelector(`[data-list="saved"] [data-device="${code}"]`)?.textContent).toContain('Yeni Ad');
  });

  it('shows why the stored device list could not be read', async () => {
    bridge.results.set('GetDeviceDirectory', () => ({
      savedDevices: [],
      recentDevices: [],
      loadError: 'devices.json was damaged (json: x); it was kept as /opt/parlune/devices.json.damaged-20261217T133000Z',
    }));
    await render();
    const alert = container.querySelector('[data-list="saved"] [role="alert"]');
    expect(alert?.textContent).toContain('devices.json.damaged-20261217T133000Z');
  });

  it('a cancelled prompt saves nothing; delete shows the returned directory', async () => {
    bridge.results.set('DeleteSavedDevice', () => ({ savedDevices: [], recentDevices: [] }));
    await render();
    await act(async () => {
      const entry = container.querySelector('[data-list="saved"] [data-device="SAVED234"]')!;
      [...entry.querySelectorAll('button')].find((b) => b.textContent === 'Düzenle')!.click();
    });
    await act(async () => button('İptal').click());
    await act(async () => {});
    expect(container.querySelector('[data-dialog="modal"]')).toBeNull();
    expect(bridge.callsOf('SaveDevice')).toEqual([]);
    await act(async () => button('Sil').click());
    expect(bridge.callsOf('DeleteSavedDevice')).toEqual([['SAVED234']]);
    expect(text()).toContain('Henuz kayıtlı cihaz yok.');
  });
});
