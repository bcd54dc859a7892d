import { describe, expect, it, vi } from 'vitest';
import { InputCapture, normalizePointer, type InputDeps, type KeyLike } from './inputCapture';

function makeInput(overrides: Partial<InputDeps> = {}) {
  const sent: string[] = [];
  const frames: (() => void)[] = [];
  const logs: string[] = [];
  const clipboard = { text: '', writes: [] as string[] };
  const deps: InputDeps = {
    sendText: (text) => (sent.push(text), true),
    channelOpen: () => true,
    isViewer: () => true,
    canvasBox: () => ({ left: 0, top: 0, width: 1600, height: 1000 }),
    canvasPixels: () => ({ width: 1920, height: 1080 }),
    requestFrame: (callback) => frames.push(callback),
    cancelFrame: vi.fn(),
    readClipboard: async () => clipboard.text,
    writeClipboard: async (text) => void clipboard.writes.push(text),
    setSoundMuted: vi.fn(),
    log: (text) => logs.unshift(text),
    changed: () => {},
    ...overrides,
  };
  const input = new InputCapture(deps);
  const inputs = () => sent.filter((t) => t.startsWith('input:')).map((t) => JSON.parse(t.slice(6)));
  return { input, sent, frames, logs, clipboard, deps, inputs };
}

const key = (fields: Partial<KeyLike>): KeyLike => ({
  key: 'a',
  code: 'KeyA',
  ctrlKey: false,
  metaKey: false,
  repeat: false,
  preventDefault: vi.fn(),
  ...fields,
});

describe('normalizePointer', () => {
  const box = { left: 0, top: 0, width: 1600, height: 1000 };
  const picture = { width: 1920, height: 1080 };
  it.each([
    ['top edge of the picture, below the 50-pixel band', 800, 50, { x: 0.5, y: 0 }],
    ['bottom edge', 1600, 950, { x: 1, y: 1 }],
    ['centre', 800, 500, { x: 0.5, y: 0.5 }],
    ['in the top band', 800, 49, null],
    ['in the bottom band', 800, 951, null],
  ])('%s', (_name, x, y, expected) => {
    expect(normalizePointer(x, y, box, picture)).toEqual(expected);
  });

  it('has no answer without a size', () => {
    expect(normalizePointer(10, 10, box, { width: 0, height: 0 })).toBeNull();
    expect(normalizePointer(10, 10, { ...box, height: 0 }, picture)).toBeNull();
  });

  // Shown at its own size and scrolled 300 right and 200 down, the picture's box starts
  // above and left of the window; a point maps to the host pixel under it.
  it.each([
    ['the window corner', 0, 0, { x: 300 / 1920, y: 200 / 1080 }],
    ['a point inside', 500, 400, { x: 800 / 1920, y: 600 / 1080 }],
    ['past the right edge of the picture', 1700, 400, null],
  ])('maps %s on a scrolled picture shown at its own size', (_name, x, y, expected) => {
    expect(normalizePointer(x, y, { left: -300, top: -200, width: 1920, height: 1080 }, picture)).toEqual(expected);
  });

  it('handles bands at the sides and an offset box', () => {
    expect(normalizePointer(150 + 100, 20 + 450, { left: 100, top: 20, width: 1000, height: 900 }, { width: 700, height: 900 })).toEqual({
      x: 0,
      y: 0.5,
    });
  });
});

describe('pointer and wheel', () => {
  it('the first press only turns control on; later presses and releases are sent with positions', () => {
    const t = makeInput();
    t.input.pointerDown({ clientX: 800, clientY: 500, button: 0 });
    expect(t.input.controlActive).toBe(true);
    expect(t.inputs()).toEqual([]);
    t.input.pointerDown({ clientX: 800, clientY: 500, button: 2 });
    t.input.pointerDown({ clientX: 800, clientY: 500, button: 3 });
    t.input.pointerDown({ clientX: 800, clientY: 10, button: 0 });
    t.input.pointerUp({ clientX: 800, clientY: 500, button: 2 });
    expect(t.inputs()).toEqual([
      { type: 'down', x: 0.5, y: 0.5, button: 'right' },
      { type: 'up', x: 0.5, y: 0.5, button: 'right' },
    ]);
    expect(t.input.pressedButtons.size).toBe(0);
  });

  it('sends one move per display frame, the newest position', () => {
    const t = makeInput();
    t.input.setControl(true);
    for (let x = 0; x <= 1600; x += 160) t.input.pointerMove({ clientX: x, clientY: 500 });
    expect(t.frames).toHaveLength(1);
    expect(t.inputs()).toEqual([]);
    t.frames[0]();
    expect(t.inputs()).toEqual([{ type: 'move', x: 1, y: 0.5 }]);
    t.input.pointerMove({ clientX: 800, clientY: 500 });
    expect(t.frames).toHaveLength(2);
  });

  it('wheel steps are 1 down and -1 otherwise, horizontal included', () => {
    const t = makeInput();
    t.input.setControl(true);
    const preventDefault = vi.fn();
    t.input.wheel({ clientX: 800, clientY: 500, deltaY: 120, preventDefault });
    t.input.wheel({ clientX: 800, clientY: 500, deltaY: -3, preventDefault });
    t.input.wheel({ clientX: 800, clientY: 500, deltaY: 0, preventDefault });
    expect(t.inputs().map((m) => m.delta)).toEqual([1, -1, -1]);
    expect(preventDefault).toHaveBeenCalledTimes(3);
  });

  it('sends nothing while the channel is closed or the role is not viewer', () => {
    const t = makeInput({ isViewer: () => false });
    t.input.setControl(true);
    t.input.pointerDown({ clientX: 800, clientY: 500, button: 0 });
    expect(t.sent).toEqual([]);
  });
});

describe('keys and clipboard', () => {
  it('a held key is sent once down and once up; editable fields keep their keys', async () => {
    const t = makeInput();
    t.input.setControl(true);
    await t.input.keyDown(key({}));
    await t.input.keyDown(key({ repeat: true }));
    t.input.keyUp(key({}));
    await t.input.keyDown(key({ target: { tagName: 'input' } }));
    await t.input.keyDown(key({ target: { tagName: 'DIV', isContentEditable: true } }));
    expect(t.inputs()).toEqual([
      { type: 'keyDown', key: 'a', code: 'KeyA' },
      { type: 'keyUp', key: 'a', code: 'KeyA' },
    ]);
  });

  it('Ctrl+V sends the copied text before the key', async () => {
    const t = makeInput();
    t.input.setControl(true);
    await Promise.resolve();
    t.clipboard.text = 'kopyalandi';
    await t.input.keyDown(key({ key: 'Control', code: 'ControlLeft', ctrlKey: true }));
    await t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    expect(t.inputs()).toEqual([
      { type: 'keyDown', key: 'Control', code: 'ControlLeft' },
      { type: 'clipboard', text: 'kopyalandi' },
      { type: 'keyDown', key: 'v', code: 'KeyV' },
    ]);
  });

  it('keys released while the paste waits for the clipboard follow it, in the order they happened', async () => {
    const reads: ((text: string) => void)[] = [];
    const t = makeInput({ readClipboard: () => new Promise((resolve) => reads.push(resolve)) });
    const clipboardRead = () => reads.shift()!('bekleyen');
    t.input.setControl(true);
    reads.shift()!('');
    await Promise.resolve();
    void t.input.keyDown(key({ key: 'Control', code: 'ControlLeft', ctrlKey: true }));
    const paste = t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    t.input.keyUp(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    t.input.keyUp(key({ key: 'Control', code: 'ControlLeft' }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(t.inputs()).toEqual([{ type: 'keyDown', key: 'Control', code: 'ControlLeft' }]);
    clipboardRead();
    await paste;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(t.inputs()).toEqual([
      { type: 'keyDown', key: 'Control', code: 'ControlLeft' },
      { type: 'clipboard', text: 'bekleyen' },
      { type: 'keyDown', key: 'v', code: 'KeyV' },
      { type: 'keyUp', key: 'v', code: 'KeyV' },
      { type: 'keyUp', key: 'Control', code: 'ControlLeft' },
    ]);
    // With nothing waiting, keys go at once again.
    await t.input.keyDown(key({}));
    expect(t.inputs().at(-1)).toEqual({ type: 'keyDown', key: 'a', code: 'KeyA' });
  });

  it('losing focus releases held buttons and keys', async () => {
    const t = makeInput();
    t.input.setControl(true);
    t.input.pointerDown({ clientX: 800, clientY: 500, button: 0 });
    await t.input.keyDown(key({ key: 'Shift', code: 'ShiftLeft' }));
    t.sent.length = 0;
    t.input.loseControl();
    expect(t.inputs()).toEqual([
      { type: 'up', button: 'left', x: 0, y: 0 },
      { type: 'keyUp', code: 'ShiftLeft' },
    ]);
    expect(t.input.controlActive).toBe(false);
  });

  it('host clipboard text is written locally and never sent back', async () => {
    const t = makeInput();
    await t.input.receiveClipboard('from host');
    expect(t.clipboard.writes).toEqual(['from host']);
    t.clipboard.text = 'from host';
    t.input.setControl(true);
    await t.input.syncClipboardToHost();
    expect(t.inputs()).toEqual([]);
    t.clipboard.text = 'new local text';
    await t.input.syncClipboardToHost();
    expect(t.inputs()).toEqual([{ type: 'clipboard', text: 'new local text' }]);
  });

  it('a failed clipboard write is logged, a failed read ignored', async () => {
    const t = makeInput({
      writeClipboard: async () => {
        throw new Error('no owner');
      },
      readClipboard: async () => {
        throw new Error('denied');
      },
    });
    await t.input.receiveClipboard('x');
    expect(t.logs[0]).toBe('Clipboard set hatası: no owner');
    await t.input.syncClipboardToHost();
    expect(t.sent).toEqual([]);
  });
});

describe('control messages', () => {
  it('stream height, display and sound', () => {
    const t = makeInput();
    t.input.setStreamHeight(720);
    t.input.setStreamHeight(0);
    t.input.setDisplay(1);
    t.input.toggleSound();
    t.input.toggleSound();
    expect(t.sent).toEqual(['quality:720', 'quality:0', 'display:1', 'audio:on', 'audio:off']);
    expect(t.logs.reverse()).toEqual([
      'Yayin cozunurlugu degistirildi: 720p',
      'Yayin cozunurlugu degistirildi: Orijinal',
      'Ekran degistirildi: Monitör 2',
    ]);
    expect(t.deps.setSoundMuted).toHaveBeenNthCalledWith(1, false);
    expect(t.deps.setSoundMuted).toHaveBeenNthCalledWith(2, true);
  });
});

describe('only watching', () => {
  const at = { clientX: 800, clientY: 500 };
  // A viewer in control that has switched to only watching, with new text on its clipboard.
  async function watching(overrides: Partial<InputDeps> = {}) {
    const t = makeInput(overrides);
    t.input.setControl(true);
    await Promise.resolve();
    t.input.setViewOnly(true);
    t.clipboard.text = 'izlerken kopyalandi';
    return t;
  }

  it.each([
    ['a press and a release', async (input: InputCapture) => {
      input.pointerDown({ ...at, button: 0 });
      input.pointerUp({ ...at, button: 0 });
    }],
    ['a move, when its frame comes', async (input: InputCapture, frames: (() => void)[]) => {
      input.pointerMove(at);
      frames.forEach((frame) => frame());
    }],
    ['a wheel step', async (input: InputCapture) => input.wheel({ ...at, deltaY: 120, preventDefault: vi.fn() })],
    ['a key pressed and released', async (input: InputCapture) => {
      await input.keyDown(key({}));
      input.keyUp(key({}));
    }],
    ['a paste, with its clipboard text', async (input: InputCapture) => {
      await input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
      await input.syncClipboardToHost();
    }],
    ['control taken again with a click', async (input: InputCapture) => {
      input.loseControl();
      input.pointerDown({ ...at, button: 0 });
      await Promise.resolve();
    }],
  ])('%s sends nothing', async (_name, act) => {
    const t = await watching();
    await act(t.input, t.frames);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(t.sent).toEqual([]);
  });

  it('keys stay in the viewer area, so a shortcut does not act on this window', async () => {
    const t = await watching();
    const press = key({ key: 'w', code: 'KeyW', ctrlKey: true });
    await t.input.keyDown(press);
    expect(press.preventDefault).toHaveBeenCalled();
  });

  it('held buttons and keys are released on the host once when watching starts', async () => {
    const t = makeInput();
    t.input.setControl(true);
    t.input.pointerDown({ ...at, button: 0 });
    await t.input.keyDown(key({ key: 'Shift', code: 'ShiftLeft' }));
    t.sent.length = 0;
    t.input.setViewOnly(true);
    t.input.setViewOnly(true);
    t.input.loseControl();
    t.input.keyUp(key({ key: 'Shift', code: 'ShiftLeft' }));
    t.input.pointerUp({ ...at, button: 0 });
    expect(t.inputs()).toEqual([
      { type: 'up', button: 'left', x: 0, y: 0 },
      { type: 'keyUp', code: 'ShiftLeft' },
    ]);
  });

  it('a move waiting for its frame is dropped', () => {
    const cancelFrame = vi.fn();
    const t = makeInput({ cancelFrame, requestFrame: (callback) => (t.frames.push(callback), 7) });
    t.input.setControl(true);
    t.input.pointerMove(at);
    t.input.setViewOnly(true);
    expect(cancelFrame).toHaveBeenCalledWith(7);
    t.frames.forEach((frame) => frame());
    expect(t.inputs()).toEqual([]);
  });

  it('a paste still reading the clipboard when watching starts sends neither its text nor its key, and keeps the text for later', async () => {
    const reads: ((text: string) => void)[] = [];
    const t = makeInput({ readClipboard: () => new Promise((resolve) => reads.push(resolve)) });
    t.input.setControl(true);
    reads.shift()!('');
    await Promise.resolve();
    const paste = t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    t.input.setViewOnly(true);
    reads.shift()!('yarim kalan');
    await paste;
    expect(t.inputs()).toEqual([]);
    expect(t.input.pressedKeys.size).toBe(0);
    t.input.setViewOnly(false);
    const sync = t.input.syncClipboardToHost();
    reads.shift()!('yarim kalan');
    await sync;
    expect(t.inputs()).toEqual([{ type: 'clipboard', text: 'yarim kalan' }]);
  });

  it('ending it sends input again, and text copied meanwhile reaches the host with the next paste', async () => {
    const t = await watching();
    await t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    t.input.setViewOnly(false);
    await t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    t.input.pointerDown({ ...at, button: 2 });
    t.input.wheel({ ...at, deltaY: -1, preventDefault: vi.fn() });
    expect(t.inputs()).toEqual([
      { type: 'clipboard', text: 'izlerken kopyalandi' },
      { type: 'keyDown', key: 'v', code: 'KeyV' },
      { type: 'down', x: 0.5, y: 0.5, button: 'right' },
      { type: 'wheel', x: 0.5, y: 0.5, delta: -1 },
    ]);
  });

  it('stream choices and sound are not input and still go', async () => {
    const t = await watching();
    t.input.setStreamHeight(480);
    t.input.toggleSound();
    expect(t.sent).toEqual(['quality:480', 'audio:on']);
  });

  it('a new session starts in control; a reconnection attempt keeps watching', async () => {
    const t = await watching();
    t.input.reset({ keepViewOnly: true });
    expect(t.input.viewOnly).toBe(true);
    t.input.reset();
    expect(t.input.viewOnly).toBe(false);
  });
});

describe('special key chords', () => {
  const down = (key: string, code: string) => ({ type: 'keyDown', key, code });
  const up = (key: string, code: string) => ({ type: 'keyUp', key, code });

  it.each([
    [
      'Ctrl+Alt+Del',
      [down('Control', 'ControlLeft'), down('Alt', 'AltLeft'), down('Delete', 'Delete'), up('Delete', 'Delete'), up('Alt', 'AltLeft'), up('Control', 'ControlLeft')],
    ],
    ['Alt+Tab', [down('Alt', 'AltLeft'), down('Tab', 'Tab'), up('Tab', 'Tab'), up('Alt', 'AltLeft')]],
    ['Super', [down('Meta', 'MetaLeft'), up('Meta', 'MetaLeft')]],
    ['PrintScreen', [down('PrintScreen', 'PrintScreen'), up('PrintScreen', 'PrintScreen')]],
    ['Alt+F4', [down('Alt', 'AltLeft'), down('F4', 'F4'), up('F4', 'F4'), up('Alt', 'AltLeft')]],
  ])('%s is pressed and released in order, even with control off', (name, expected) => {
    const t = makeInput();
    t.input.sendChord(name);
    expect(t.inputs()).toEqual(expected);
    expect(t.input.pressedKeys.size).toBe(0);
  });

  it('a modifier the viewer was holding is released by the chord and no longer kept as held', async () => {
    const t = makeInput();
    t.input.setControl(true);
    await t.input.keyDown(key({ key: 'Alt', code: 'AltLeft' }));
    t.input.sendChord('Alt+Tab');
    expect(t.input.pressedKeys.size).toBe(0);
    t.input.releaseAllInputs();
    expect(t.inputs().at(-1)).toEqual(up('Alt', 'AltLeft'));
  });

  it('sends nothing while only watching', () => {
    const t = makeInput();
    t.input.setViewOnly(true);
    t.input.sendChord('Ctrl+Alt+Del');
    expect(t.sent).toEqual([]);
  });

  it.each([
    ['an unknown chord', {}, 'Ctrl+Q', 'Bilinmeyen tuş kombinasyonu: Ctrl+Q'],
    ['a closed channel', { channelOpen: () => false }, 'Super', 'Super gönderilemedi: bağlantı kanalı açık değil'],
  ])('%s is logged and nothing is sent', (_case, overrides: Partial<InputDeps>, name, logged) => {
    const t = makeInput(overrides);
    t.input.sendChord(name);
    expect(t.sent).toEqual([]);
    expect(t.logs).toEqual([logged]);
  });
});
