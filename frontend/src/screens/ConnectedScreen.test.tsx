// The viewer's connected screen: its connection figures, the switch to only watching, and
// the control bar's special keys, full screen and scaling.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { CanvasHolder } from '../session/browserSession';
import type { SessionController } from '../session/controller';
import { makeSession, settle, type FakePeer, type Harness } from '../session/testDoubles';
import { button, change, click, render, type Rendered } from '../testing/render';
import { ConnectedScreen } from './ConnectedScreen';
import { useSessionVersion } from './useSession';

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
});

function Screen({ session, canvas }: { session: SessionController; canvas: CanvasHolder }) {
  useSessionVersion(session);
  return <ConnectedScreen session={session} canvas={canvas} />;
}

async function connectedViewer(): Promise<{ h: Harness; peer: FakePeer; container: HTMLElement }> {
  const h = makeSession();
  h.session.setCodeField('HOST2345');
  await h.session.connectToDevice();
  await new Promise((resolve) => setTimeout(resolve, 0));
  const peer = h.lastPeer();
  peer.setConnectionState('connected');
  h.bridge.emit('state:update', { myId: 'MINE2345', connected: true, status: 'connected', peerId: 'HOST2345', role: 'viewer' });
  shown = await render(<Screen session={h.session} canvas={new CanvasHolder()} />);
  return { h, peer, container: shown.container };
}

const figure = (container: HTMLElement, name: string) => container.querySelector(`[data-testid="quality-${name}"]`)?.textContent;
const figures = (container: HTMLElement) => ['rtt', 'bitrate', 'fps', 'path'].map((name) => figure(container, name));

const report = (bytes: number, timestamp: number, remoteType: string) =>
  new Map<string, unknown>([
    ['T1', { id: 'T1', type: 'transport', selectedCandidatePairId: 'P1', bytesReceived: bytes, timestamp }],
    ['P1', { id: 'P1', type: 'candidate-pair', localCandidateId: 'L1', remoteCandidateId: 'R1', currentRoundTripTime: 0.042 }],
    ['L1', { id: 'L1', type: 'local-candidate', candidateType: 'host' }],
    ['R1', { id: 'R1', type: 'remote-candidate', candidateType: remoteType }],
  ]);

async function tick(session: SessionController) {
  await act(async () => {
    session.tick();
    await settle();
  });
}

describe("the viewer's connection figures", () => {
  it('show dashes until the connection is read, then its figures each second', async () => {
    const { h, peer, container } = await connectedViewer();
    expect(figures(container)).toEqual(['—', '—', '0 fps', '—']);
    const answers = [report(0, 1000, 'srflx'), report(250_000, 2000, 'relay')];
    peer.answerStats = () => answers.shift()!;
    await tick(h.session);
    expect(figures(container)).toEqual(['42 ms', '—', '0 fps', 'Doğrudan']);
    h.session.receiver.stats.count(10);
    h.session.receiver.stats.count(10);
    await tick(h.session);
    expect(figures(container)).toEqual(['42 ms', '2000 kbit/s', '2 fps', 'Aktarmalı (TURN)']);
  });

  it('a connection that cannot be read shows dashes, not the last figures', async () => {
    const { h, peer, container } = await connectedViewer();
    peer.answerStats = () => report(0, 1000, 'host');
    await tick(h.session);
    peer.answerStats = () => Promise.reject(new Error('pc closed'));
    await tick(h.session);
    expect(figures(container)).toEqual(['—', '—', '0 fps', '—']);
  });
});

describe('only watching', () => {
  it('the switch starts off, turns watching on and off, and says so', async () => {
    const { h, container } = await connectedViewer();
    const toggle = button(container, 'Sadece izle');
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    await click(toggle);
    expect(h.session.input.viewOnly).toBe(true);
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect(container.querySelector('.viewer-hint')?.textContent).toBe('Sadece izleniyor: fare ve klavye gönderilmiyor');
    await click(toggle);
    expect(h.session.input.viewOnly).toBe(false);
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
  });

  it('a key pressed in the window reaches the host only while not watching', async () => {
    const { h, peer, container } = await connectedViewer();
    const channel = peer.channels[0];
    await act(async () => channel.open());
    const press = async (key: string) =>
      act(async () => {
        window.dispatchEvent(new KeyboardEvent('keydown', { key, code: `Key${key.toUpperCase()}` }));
        await settle();
      });
    await act(async () => h.session.input.setControl(true));
    await click(button(container, 'Sadece izle'));
    await press('a');
    expect(channel.texts().filter((text) => text.startsWith('input:'))).toEqual([]);
    await click(button(container, 'Sadece izle'));
    await act(async () => h.session.input.setControl(true));
    await press('b');
    expect(channel.texts().filter((text) => text.startsWith('input:'))).toEqual(['input:{"type":"keyDown","key":"b","code":"KeyB"}']);
  });
});

const inputTexts = (peer: FakePeer) => peer.channels[0].texts().filter((text) => text.startsWith('input:'));

describe('the special keys menu', () => {
  it('opens as a menu, closes with Escape, and sends the chosen chord whole', async () => {
    const { peer, container } = await connectedViewer();
    await act(async () => peer.channels[0].open());
    const opener = button(container, 'Özel tuşlar');
    expect(opener.getAttribute('aria-haspopup')).toBe('menu');
    expect(opener.getAttribute('aria-expanded')).toBe('false');
    await click(opener);
    expect(opener.getAttribute('aria-expanded')).toBe('true');
    const items = [...container.querySelectorAll('[role="menu"] [role="menuitem"]')].map((item) => item.textContent);
    expect(items).toEqual(['Ctrl+Alt+Del', 'Alt+Tab', 'Super', 'PrintScreen', 'Alt+F4']);
    expect(document.activeElement?.textContent).toBe('Ctrl+Alt+Del');
    await act(async () => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(container.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
    await click(opener);
    await click(button(container, 'Super'));
    expect(inputTexts(peer)).toEqual(['input:{"type":"keyDown","key":"Meta","code":"MetaLeft"}', 'input:{"type":"keyUp","key":"Meta","code":"MetaLeft"}']);
    expect(container.querySelector('[role="menu"]')).toBeNull();
  });

  it('cannot be used while only watching', async () => {
    const { container } = await connectedViewer();
    await click(button(container, 'Sadece izle'));
    const opener = button(container, 'Özel tuşlar');
    expect(opener.disabled).toBe(true);
  });
});

describe('full screen', () => {
  afterEach(() => {
    delete (document as { fullscreenElement?: unknown }).fullscreenElement;
  });

  const enterFullScreen = async (element: Element | null) => {
    Object.defineProperty(document, 'fullscreenElement', { value: element, configurable: true });
    await act(async () => document.dispatchEvent(new Event('fullscreenchange')));
  };

  it('asks for the viewer area and names the way back while it is shown', async () => {
    const { container } = await connectedViewer();
    const area = container.querySelector<HTMLElement>('[data-testid="viewer-area"]')!;
    const requested: Element[] = [];
    area.requestFullscreen = async function (this: Element) {
      requested.push(this);
    };
    await click(button(container, 'Tam ekran'));
    expect(requested).toEqual([area]);
    await enterFullScreen(area);
    expect(button(container, 'Tam ekrandan çık')).toBeTruthy();
    await enterFullScreen(null);
    expect(button(container, 'Tam ekran')).toBeTruthy();
  });

  it('a refusal goes to the session log', async () => {
    const { h, container } = await connectedViewer();
    const area = container.querySelector<HTMLElement>('[data-testid="viewer-area"]')!;
    area.requestFullscreen = () => Promise.reject(new Error('denied'));
    await click(button(container, 'Tam ekran'));
    expect(h.session.debugLog.some((line) => line.includes('Tam ekran açılamadı: denied'))).toBe(true);
  });
});

describe('scaling', () => {
  it('fits by default and shows the picture at its own size on 1:1', async () => {
    const { container } = await connectedViewer();
    const area = container.querySelector('[data-testid="viewer-area"]')!;
    const select = container.querySelector<HTMLSelectElement>('select[aria-label="Ölçek"]')!;
    expect(select.value).toBe('fit');
    expect(area.classList.contains('scale-actual')).toBe(false);
    await change(select, 'actual');
    expect(area.classList.contains('scale-actual')).toBe(true);
    await change(select, 'fit');
    expect(area.classList.contains('scale-actual')).toBe(false);
  });
});
