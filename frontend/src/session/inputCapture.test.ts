import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeBase64 } from './base64';
import { ClipboardChunkReader, clipboardChunkMessages, clipboardChunkPrefix } from './clipboardTransfer';
import { InputCapture, normalizePointer, type InputDeps, type KeyLike } from './inputCapture';
import { FakeChannel } from './testDoubles';

function makeInput(overrides: Partial<InputDeps> = {}) {
  const sent: string[] = [];
  const frames: (() => void)[] = [];
  const logs: string[] = [];
  const clipboard = { text: '', writes: [] as string[], png: null as Uint8Array | null, pngWrites: [] as Uint8Array[] };
  const told: string[] = [];
  // Where clipboard chunks go; they are in `sent` too, in the order everything left.
  const channel = new FakeChannel();
  channel.readyState = 'open';
  const channelSend = channel.send.bind(channel);
  channel.send = (data) => {
    channelSend(data);
    if (typeof data === 'string') sent.push(data);
  };
  const deps: InputDeps = {
    sendText: (text) => (sent.push(text), true),
    channelOpen: () => true,
    channel: () => channel,
    clipboardLimit: () => 8 * 1024 * 1024,
    tell: (text) => void told.push(text),
    isViewer: () => true,
    canvasBox: () => ({ left: 0, top: 0, width: 1600, height: 1000 }),
    canvasPixels: () => ({ width: 1920, height: 1080 }),
    requestFrame: (callback) => frames.push(callback),
    cancelFrame: vi.fn(),
    readClipboard: async () => clipboard.text,
    writeClipboard: async (text) => void clipboard.writes.push(text),
    readClipboardPng: async () => clipboard.png,
    writeClipboardPng: async (png) => void clipboard.pngWrites.push(png),
    setSoundMuted: vi.fn(),
    log: (text) => logs.unshift(text),
    changed: () => {},
    ...overrides,
  };
  const input = new InputCapture(deps);
  const inputs = () => sent.filter((t) => t.startsWith('input:')).map((t) => JSON.parse(t.slice(6)));
  return { input, sent, frames, logs, clipboard, deps, inputs, channel, told };
}

type Input = ReturnType<typeof makeInput>;

// A PNG file's eight signature bytes, then `fill` up to `length` bytes.
function fakePng(length: number, fill = 1): Uint8Array {
  const png = new Uint8Array(length).fill(fill);
  png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return png;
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

describe('clipboard contents in chunks', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The texts whose input message is exactly 60,000 bytes, and one byte more.
  const longest = 'x'.repeat(60_000 - 'input:{"type":"clipboard","text":""}'.length);
  const long = 'ğ'.repeat(100_000);
  // About 100 KB: five chunks.
  const picture = fakePng(100_000);
  const clipboardInput = (text: string) => `input:${JSON.stringify({ type: 'clipboard', text })}`;
  const chunks = (sent: string[]) => sent.filter((text) => text.startsWith(clipboardChunkPrefix));
  const chunkType = (message: string) => JSON.parse(message.slice(clipboardChunkPrefix.length)).type;
  // A picture as its base64: compared as quickly as a text, where 100 KB of bytes take most
  // of a second.
  const pictureTaken = (png: Uint8Array) => ({ type: 'image/png', base64: encodeBase64(png) });
  type Taken = { type: 'text/plain'; text: string } | ReturnType<typeof pictureTaken>;
  // What a host takes from everything sent: each whole clipboard content in order, whether it
  // came as one input message or in chunks.
  function hostTakes(sent: string[]): Taken[] {
    const reader = new ClipboardChunkReader(() => 8 * 1024 * 1024);
    return sent.flatMap((message): Taken[] => {
      if (message.startsWith(clipboardChunkPrefix)) {
        const { complete } = reader.accept(message.slice(clipboardChunkPrefix.length));
        if (!complete) return [];
        return [complete.type === 'image/png' ? pictureTaken(complete.bytes) : complete];
      }
      const input = message.startsWith('input:') ? JSON.parse(message.slice('input:'.length)) : null;
      return input?.type === 'clipboard' ? [{ type: 'text/plain', text: input.text }] : [];
    });
  }
  // What goes in chunks: a long text, or a picture on a clipboard without text.
  const longText = { name: 'a long text', put: (t: Input) => void (t.clipboard.text = long), arrives: { type: 'text/plain', text: long } };
  const aPicture = { name: 'a picture', put: (t: Input) => void (t.clipboard.png = picture), arrives: pictureTaken(picture) };

  it.each([
    ['a text whose message is 60,000 bytes goes as one input message', longest, 'input'],
    ['a byte more goes in chunks', `${longest}x`, 'chunks'],
    ['two-byte letters go in chunks by their bytes', long, 'chunks'],
  ])('%s', async (_name, text, way) => {
    const t = makeInput();
    t.clipboard.text = text;
    await t.input.syncClipboardToHost();
    if (way === 'input') {
      expect(t.sent).toEqual([clipboardInput(text)]);
    } else {
      expect(t.inputs()).toEqual([]);
      expect(hostTakes(t.sent)).toEqual([{ type: 'text/plain', text }]);
    }
  });

  it.each([
    ['a picture of five chunks', picture, 5],
    ['a picture of a few bytes', fakePng(20), 1],
  ])('%s goes as an image/png transfer, never as one message, and arrives whole', async (_name, png, count) => {
    const t = makeInput();
    t.clipboard.png = png;
    await t.input.syncClipboardToHost();
    expect(t.inputs()).toEqual([]);
    expect(chunks(t.sent).map(chunkType)).toEqual(Array(count).fill('image/png'));
    expect(hostTakes(t.sent)).toEqual([pictureTaken(png)]);
  });

  it('a text and a picture are one clipboard: neither goes twice in a row, each goes again after the other', async () => {
    const t = makeInput();
    const other = fakePng(100_000, 2);
    const copy = async (text: string, png: Uint8Array | null) => {
      t.clipboard.text = text;
      t.clipboard.png = png;
      await t.input.syncClipboardToHost();
    };
    await copy('', picture);
    await copy('', picture);
    // The picture is looked for only when there is no text.
    await copy('kısa', picture);
    await copy('', picture);
    await copy('', other);
    await copy('kısa', null);
    await copy('kısa', null);
    expect(hostTakes(t.sent)).toEqual([
      pictureTaken(picture),
      { type: 'text/plain', text: 'kısa' },
      pictureTaken(picture),
      pictureTaken(other),
      { type: 'text/plain', text: 'kısa' },
    ]);
  });

  it("a picture from the host goes on this side's clipboard and is not sent back, until a text came in between", async () => {
    const t = makeInput();
    await t.input.receiveClipboardPng(picture);
    expect(t.clipboard.pngWrites.map(encodeBase64)).toEqual([encodeBase64(picture)]);
    t.clipboard.png = picture;
    await t.input.syncClipboardToHost();
    expect(t.sent).toEqual([]);
    await t.input.receiveClipboard('metin');
    await t.input.syncClipboardToHost();
    expect(hostTakes(t.sent)).toEqual([pictureTaken(picture)]);
  });

  it.each([
    [
      'writing the host picture',
      { writeClipboardPng: () => Promise.reject(new Error('not a PNG picture')) },
      (input: InputCapture) => input.receiveClipboardPng(picture),
      'Clipboard set hatası: not a PNG picture',
    ],
    [
      'reading the picture',
      { readClipboardPng: () => Promise.reject(new Error('not standard base64 with padding')) },
      (input: InputCapture) => input.syncClipboardToHost(),
      'Pano resmi okunamadı: not standard base64 with padding',
    ],
  ])('a failure %s is logged and nothing is sent', async (_name, overrides: Partial<InputDeps>, act, logged) => {
    const t = makeInput(overrides);
    await act(t.input);
    expect(t.logs).toEqual([logged]);
    expect(t.sent).toEqual([]);
  });

  const inChunks = [[longText.name, longText] as const, [aPicture.name, aPicture] as const];

  it.each(inChunks)('Ctrl+V sends the key, and the keys after it, after the last chunk of %s, however long the channel makes it wait', async (_name, copy) => {
    const t = makeInput();
    t.input.setControl(true);
    await vi.advanceTimersByTimeAsync(0);
    t.channel.bufferedAmount = 200_000;
    copy.put(t);
    void t.input.keyDown(key({ key: 'Control', code: 'ControlLeft', ctrlKey: true }));
    const paste = t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    t.input.keyUp(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    await vi.advanceTimersByTimeAsync(500);
    expect(t.sent).toEqual([`input:${JSON.stringify({ type: 'keyDown', key: 'Control', code: 'ControlLeft' })}`]);
    t.channel.bufferedAmount = 0;
    await vi.advanceTimersByTimeAsync(10);
    await paste;
    await vi.advanceTimersByTimeAsync(0);
    const kinds = t.sent.map((text) => {
      if (text.startsWith(clipboardChunkPrefix)) return 'chunk';
      const { type, key } = JSON.parse(text.slice('input:'.length));
      return `${type} ${key}`;
    });
    // Chunks in one run, between the keys.
    expect(kinds.filter((kind, i) => kind !== kinds[i - 1])).toEqual(['keyDown Control', 'chunk', 'keyDown v', 'keyUp v']);
    expect(hostTakes(t.sent)).toEqual([copy.arrives]);
  });

  it.each(inChunks)('a second sync while %s is still going waits for its last chunk and sends it once', async (_name, copy) => {
    const t = makeInput();
    t.channel.bufferedAmount = 200_000;
    copy.put(t);
    const first = t.input.syncClipboardToHost();
    let secondDone = false;
    const second = t.input.syncClipboardToHost().then(() => (secondDone = true));
    await vi.advanceTimersByTimeAsync(100);
    expect(secondDone).toBe(false);
    t.channel.bufferedAmount = 0;
    await vi.advanceTimersByTimeAsync(10);
    await Promise.all([first, second]);
    expect(hostTakes(t.sent)).toEqual([copy.arrives]);
  });

  const startWatching = (t: Input) => t.input.setViewOnly(true);
  const closeChannel = (t: Input) => void (t.channel.readyState = 'closed');
  it.each([
    [longText.name, 'watching starts', longText, startWatching, [] as string[]],
    [longText.name, 'the channel closes', longText, closeChannel, ['Pano içeriği gönderilemedi: bağlantı kanalı kapandı']],
    [aPicture.name, 'watching starts', aPicture, startWatching, [] as string[]],
  ])('%s stopped on its way because %s goes whole with the next sync', async (_name, _reason, copy, stop, told) => {
    const t = makeInput();
    t.channel.bufferedAmount = 200_000;
    copy.put(t);
    const sync = t.input.syncClipboardToHost();
    await vi.advanceTimersByTimeAsync(100);
    stop(t);
    await vi.advanceTimersByTimeAsync(10);
    await sync;
    expect(t.sent).toEqual([]);
    expect(t.told).toEqual(told);
    t.input.setViewOnly(false);
    t.channel.readyState = 'open';
    t.channel.bufferedAmount = 0;
    await t.input.syncClipboardToHost();
    expect(hostTakes(t.sent)).toEqual([copy.arrives]);
  });

  it.each([
    [longText.name, longText.put, 'Pano içeriği çok büyük: 195 KB (sınır 97 KB); gönderilmedi'],
    [aPicture.name, (t: Input) => void (t.clipboard.png = fakePng(150_000)), 'Pano içeriği çok büyük: 146 KB (sınır 97 KB); gönderilmedi'],
  ])('%s over the own limit is not sent and the user is told once for that copy; the paste key still goes', async (_name, put, told) => {
    const t = makeInput({ clipboardLimit: () => 100_000 });
    t.input.setControl(true);
    await vi.advanceTimersByTimeAsync(0);
    put(t);
    await t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    await t.input.keyDown(key({ key: 'v', code: 'KeyV', ctrlKey: true }));
    expect(t.told).toEqual([told]);
    expect(chunks(t.sent)).toEqual([]);
    expect(t.inputs()).toEqual([
      { type: 'keyDown', key: 'v', code: 'KeyV' },
      { type: 'keyDown', key: 'v', code: 'KeyV' },
    ]);
  });

  // The first transfer of the sender is number 1, the newer one number 2.
  const shortText = { put: (t: Input) => void (t.clipboard.text = 'kısa ve yeni'), sent: [clipboardInput('kısa ve yeni')] };
  const newerPicture = {
    put: (t: Input) => void ((t.clipboard.text = ''), (t.clipboard.png = picture)),
    sent: [...clipboardChunkMessages(2, { type: 'image/png', bytes: picture })],
  };
  it.each([
    ['a new text cancels an older one', longText, shortText],
    ['a picture cancels an older long text', longText, newerPicture],
    ['a text cancels an older picture', aPicture, shortText],
  ])('%s still going, so the older never lands after it', async (_name, older, newer) => {
    const t = makeInput();
    t.channel.bufferedAmount = 200_000;
    older.put(t);
    const olderSync = t.input.syncClipboardToHost();
    await vi.advanceTimersByTimeAsync(100);
    newer.put(t);
    const newerSync = t.input.syncClipboardToHost();
    await olderSync;
    t.channel.bufferedAmount = 0;
    await vi.advanceTimersByTimeAsync(100);
    await newerSync;
    expect(t.sent).toEqual(newer.sent);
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
    ['a paste, with a picture on the clipboard', async (input: InputCapture, _frames: (() => void)[], clipboard: Input['clipboard']) => {
      clipboard.text = '';
      clipboard.png = fakePng(100_000);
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
    await act(t.input, t.frames, t.clipboard);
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
