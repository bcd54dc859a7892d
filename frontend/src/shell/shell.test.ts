import { describe, expect, it, vi } from 'vitest';
import { isFullScreenShortcut, suppressFullScreenKeys } from './keys';
import { applyTheme, logoFor, normaliseTheme } from './theme';
import { windowKindOf } from './windowKind';
import { applyWindowSizing } from './windowSizing';
import type { RuntimeMode } from '../bridge/types';

const base: RuntimeMode = { widget: false, controlSocket: '', peerId: '', role: '' };

describe('windowKindOf', () => {
  it.each([
    ['tray wins over everything', { ...base, tray: true, updateCheck: true, widget: true }, 'tray'],
    ['update before widgets', { ...base, updateCheck: true, widget: true, offerPayload: '{}' }, 'update'],
    ['widget with an offer is the service widget', { ...base, widget: true, offerPayload: '{}' }, 'serviceWidget'],
    ['widget', { ...base, widget: true, controlSocket: 'http://127.0.0.1:1' }, 'widget'],
    ['plain mode', base, 'main'],
    ['no launch mode', null, 'main'],
  ] as const)('%s', (_name, mode, kind) => {
    expect(windowKindOf(mode)).toBe(kind);
  });
});

describe('full-screen keys', () => {
  it.each([
    [{ key: 'F11', altKey: false }, true],
    [{ key: 'Enter', altKey: true }, true],
    [{ key: 'Enter', code: 'NumpadEnter', altKey: true }, true],
    [{ key: 'Enter', altKey: false }, false],
    [{ key: 'F10', altKey: false }, false],
  ])('%o -> %s', (event, expected) => {
    expect(isFullScreenShortcut(event)).toBe(expected);
  });

  it('stops the keys before page handlers see them, and only them', () => {
    const remove = suppressFullScreenKeys(window);
    const pageHandler = vi.fn();
    document.addEventListener('keydown', pageHandler);
    const f11 = new KeyboardEvent('keydown', { key: 'F11', bubbles: true, cancelable: true });
    document.body.dispatchEvent(f11);
    expect(f11.defaultPrevented).toBe(true);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    expect(pageHandler).toHaveBeenCalledTimes(1);
    remove();
    document.removeEventListener('keydown', pageHandler);
  });
});

describe('themes', () => {
  it('keeps exactly one theme class on the body', () => {
    document.body.className = 'other theme-futuristic';
    applyTheme(document.body, 'corporate');
    expect([...document.body.classList].sort()).toEqual(['other', 'theme-corporate']);
  });

  it('reads unknown stored themes as futuristic and pairs logos with looks', () => {
    expect(normaliseTheme('')).toBe('futuristic');
    expect(normaliseTheme('corporate')).toBe('corporate');
    expect(logoFor('futuristic')).toMatch(/logo-light/);
    expect(logoFor('corporate')).toMatch(/logo-dark/);
  });
});

describe('applyWindowSizing', () => {
  const record = () => {
    const calls: unknown[][] = [];
    return { calls, bridge: { call: vi.fn(async (...args: unknown[]) => void calls.push(args)) } };
  };

  it('gives the main window its sizes and centres it', async () => {
    const { calls, bridge } = record();
    await applyWindowSizing(bridge as never, base);
    expect(calls).toEqual([
      ['runtime:WindowSetAlwaysOnTop', false],
      ['runtime:WindowSetMaxSize', 0, 0],
      ['runtime:WindowSetMinSize', 980, 680],
      ['runtime:WindowSetSize', 1180, 760],
      ['runtime:WindowUnmaximise'],
      ['runtime:WindowCenter'],
    ]);
  });

  it('pins the service widget and leaves the desktop session widget alone', async () => {
    const service = record();
    await applyWindowSizing(service.bridge as never, { ...base, widget: true, offerPayload: '{}' });
    expect(service.calls).toContainEqual(['runtime:WindowSetMaxSize', 420, 176]);
    expect(service.calls[0]).toEqual(['runtime:WindowSetAlwaysOnTop', true]);
    const session = record();
    await applyWindowSizing(session.bridge as never, { ...base, widget: true, controlSocket: 'http://x' });
    expect(session.calls).toEqual([]);
  });
});
