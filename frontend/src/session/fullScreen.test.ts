import { describe, expect, it, vi } from 'vitest';
import { FullScreenSwitch, type FullScreenTarget, type KeyboardLock } from './fullScreen';

// A document whose full screen element changes, with its event, when asked; `refuse`
// makes the browser say no; a keyboard given as undefined is a browser without the lock.
function makeScreen(options: { refuse?: boolean; keyboard?: KeyboardLock } = {}) {
  const refuse = options.refuse ?? false;
  const keyboard = 'keyboard' in options ? options.keyboard : { lock: vi.fn(async () => {}), unlock: vi.fn() };
  const listeners = new Set<() => void>();
  const doc = {
    fullscreenElement: null as unknown,
    exitFullscreen: vi.fn(async () => setFullScreen(null)),
    addEventListener: (_type: string, listener: () => void) => void listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => void listeners.delete(listener),
  };
  const setFullScreen = (element: unknown) => {
    doc.fullscreenElement = element;
    for (const listener of [...listeners]) listener();
  };
  const area: FullScreenTarget = {
    requestFullscreen: vi.fn(async () => {
      if (refuse) throw new Error('Permissions check failed');
      setFullScreen(area);
    }),
  };
  const logs: string[] = [];
  const states: boolean[] = [];
  const screen = new FullScreenSwitch(area, doc, keyboard, (text) => logs.push(text));
  const stop = screen.watch((active) => states.push(active));
  return { screen, doc, area, keyboard, logs, states, stop, setFullScreen, listeners };
}

describe('full screen of the viewer area', () => {
  it('turns on and off from the button, locking the keyboard only while on', async () => {
    const t = makeScreen();
    await t.screen.toggle();
    expect(t.screen.active).toBe(true);
    expect(t.keyboard?.lock).toHaveBeenCalledTimes(1);
    await t.screen.toggle();
    expect(t.doc.exitFullscreen).toHaveBeenCalledTimes(1);
    expect(t.screen.active).toBe(false);
    expect(t.keyboard?.unlock).toHaveBeenCalledTimes(1);
    expect(t.states).toEqual([true, false]);
    expect(t.logs).toEqual([]);
  });

  it('follows full screen left some other way, and stops following when asked', async () => {
    const t = makeScreen();
    await t.screen.toggle();
    t.setFullScreen(null);
    expect(t.states).toEqual([true, false]);
    expect(t.keyboard?.unlock).toHaveBeenCalledTimes(1);
    t.stop();
    expect(t.listeners.size).toBe(0);
  });

  it('another element in full screen is not this one', () => {
    const t = makeScreen();
    t.setFullScreen({});
    expect(t.states).toEqual([false]);
    expect(t.keyboard?.lock).not.toHaveBeenCalled();
  });

  it('stopping while full screen gives the keyboard back', async () => {
    const t = makeScreen();
    await t.screen.toggle();
    t.stop();
    expect(t.keyboard?.unlock).toHaveBeenCalledTimes(1);
  });
});

describe('what the browser refuses is logged, never thrown', () => {
  it('a refused full screen', async () => {
    const t = makeScreen({ refuse: true });
    await expect(t.screen.toggle()).resolves.toBeUndefined();
    expect(t.screen.active).toBe(false);
    expect(t.logs).toEqual(['Tam ekran açılamadı: Permissions check failed']);
  });

  it('a browser without full screen', async () => {
    const t = makeScreen();
    delete t.area.requestFullscreen;
    await t.screen.toggle();
    expect(t.logs).toEqual(['Tam ekran bu tarayıcıda desteklenmiyor']);
  });

  it.each([
    ['no Keyboard Lock API', undefined, 'Klavye kilidi desteklenmiyor: Alt+Tab, Super ve Escape bu bilgisayarda kalır'],
    ['a refused lock', { lock: () => Promise.reject(new Error('not allowed')), unlock: vi.fn() }, 'Klavye kilidi alınamadı: not allowed'],
    [
      'a lock that throws at once',
      {
        lock: () => {
          throw new Error('no frame');
        },
      },
      'Klavye kilidi alınamadı: no frame',
    ],
  ])('%s keeps full screen on', async (_case, keyboard: KeyboardLock | undefined, logged) => {
    const t = makeScreen({ keyboard });
    await t.screen.toggle();
    await Promise.resolve();
    expect(t.screen.active).toBe(true);
    expect(t.logs).toEqual([logged]);
    await t.screen.toggle();
    expect(t.screen.active).toBe(false);
  });

  it('a lock that arrives after full screen ended is given back', async () => {
    let grant = () => {};
    const keyboard = { lock: () => new Promise<void>((resolve) => (grant = resolve)), unlock: vi.fn() };
    const t = makeScreen({ keyboard });
    await t.screen.toggle();
    await t.screen.toggle();
    grant();
    await Promise.resolve();
    await Promise.resolve();
    expect(keyboard.unlock).toHaveBeenCalledTimes(1);
  });
});
