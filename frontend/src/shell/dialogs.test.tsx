// The page's one modal dialog: the backend's questions, the page's own messages and text
// questions, one at a time; and no path of the interface that opens a native prompt.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import type { BridgeClient } from '../bridge/client';
import type { MessageDialogOptions } from '../bridge/types';
import { bridgeWith, button, click, flush, render, type Rendered } from '../testing/render';
import { DialogHost } from './DialogHost';
import { askText, DialogQueue, showMessage } from './dialogQueue';

let shown: Rendered | null = null;
let dialogs: DialogQueue;
let backendAsks: ((payload: unknown) => Promise<unknown>) | null;

const host = {
  handleRequests: (_kind: string, handler: (payload: unknown) => Promise<unknown>) => {
    backendAsks = handler;
    return () => (backendAsks = null);
  },
};

beforeEach(async () => {
  dialogs = new DialogQueue();
  backendAsks = null;
  shown = await render(<DialogHost bridge={host as never} dialogs={dialogs} />);
});

afterEach(() => {
  shown?.unmount();
  shown = null;
  vi.unstubAllGlobals();
});

const modal = () => shown!.container.querySelector('[data-dialog="modal"]');
const field = () => modal()!.querySelector('input') as HTMLInputElement;

async function press(key: string, target: EventTarget = window) {
  await act(async () => target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
  await flush();
}

const question: MessageDialogOptions = {
  type: 'question',
  title: 'Güncelleme',
  message: 'Yeni sürüm kurulsun mu?',
  buttons: ['Evet', 'Hayir'],
  defaultButton: 'Evet',
  cancelButton: 'Hayir',
};

describe('the modal dialog', () => {
  it.each([
    ['a click answers with its label', async () => click(button(shown!.container, 'Evet')), 'Evet'],
    ['Escape answers with the cancel button', async () => press('Escape'), 'Hayir'],
  ])("the backend's question: %s", async (_name, act_, expected) => {
    const answer = backendAsks!(question);
    await flush();
    expect(modal()?.getAttribute('aria-label')).toBe('Güncelleme');
    expect(modal()?.querySelector('.dialog-message')?.textContent).toBe('Yeni sürüm kurulsun mu?');
    await act_();
    await expect(answer).resolves.toBe(expected);
    expect(modal()).toBeNull();
  });

  it('shows one dialog at a time, in the order asked', async () => {
    const first = showMessage('Kurulum', 'Kurulum başlatılamadı: x', 'error', dialogs);
    const second = askText('Cihazı Kaydet', 'Cihaz adini girin', 'Cihaz AB12CD34', 'Kaydet', dialogs);
    await flush();
    expect(modal()?.textContent).toContain('Kurulum başlatılamadı: x');
    expect(modal()?.classList.contains('error')).toBe(true);
    await click(button(shown!.container, 'Tamam'));
    await expect(first).resolves.toBeUndefined();
    expect(field().value).toBe('Cihaz AB12CD34');
    await click(button(shown!.container, 'İptal'));
    await expect(second).resolves.toBeNull();
    expect(modal()).toBeNull();
  });

  it('a text question answers with the typed text on Enter', async () => {
    const answer = askText('Cihazı Kaydet', 'Cihaz adini girin', '', 'Kaydet', dialogs);
    await flush();
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field(), 'Ofis');
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
    await press('Enter', field());
    await expect(answer).resolves.toBe('Ofis');
  });
});

describe('no native prompt', () => {
  it('a failed installation of the portable copy is told in the modal dialog', async () => {
    const native = vi.fn();
    vi.stubGlobal('alert', native);
    const bridge = bridgeWith({
      GetRuntimeMode: () => ({ widget: false, controlSocket: '', peerId: '', role: '' }),
      GetState: () => ({ myId: '', connected: false, status: 'idle' }),
      GetDeviceDirectory: () => ({ savedDevices: [], recentDevices: [] }),
      IsPortable: () => true,
      StartInstallation: () => Promise.reject(new Error('download failed: 404 Not Found')),
    });
    const app = await render(<App bridge={bridge as unknown as BridgeClient} />);
    try {
      await flush();
      await click(button(app.container, 'Kurulum Yap'));
      const dialog = app.container.querySelector('[data-dialog="modal"]');
      expect(dialog?.textContent).toContain('Kurulum başlatılamadı: download failed: 404 Not Found');
      await click(button(app.container, 'Tamam'));
      expect(app.container.querySelector('[data-dialog="modal"]')).toBeNull();
      expect(native).not.toHaveBeenCalled();
    } finally {
      app.unmount();
    }
  });
});
