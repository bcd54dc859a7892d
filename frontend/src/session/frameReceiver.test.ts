import { describe, expect, it, vi } from 'vitest';
import { clipboardChunkMessages, type ClipboardContent } from './clipboardTransfer';
import { assembleFrame, FrameReceiver, parseFrameStart, type DrawSurface, type Picture, type ReceiverDeps } from './frameReceiver';
import { WaitingPlaceholder } from './frameStats';

type Drawn = { x: number; y: number; tag: string };

function tileContainer(tiles: { x: number; y: number; kind: number; data: number[] }[], cut = 0): Uint8Array {
  const parts: number[] = [84, 73, 76, 69, tiles.length >> 8, tiles.length & 255];
  for (const tile of tiles) {
    const n = tile.data.length;
    parts.push(tile.x >> 8, tile.x & 255, tile.y >> 8, tile.y & 255, 0, 128, 0, 128, tile.kind);
    parts.push((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255, ...tile.data);
  }
  return new Uint8Array(parts.slice(0, parts.length - cut));
}

// A receiver whose decoder names each picture after the blob's type and first byte, and
// whose decodes finish when the test says so (in any order).
function makeReceiver(options: { shown?: boolean; manualDecodes?: boolean } = {}) {
  const drawn: Drawn[] = [];
  const logs: string[] = [];
  const surface: DrawSurface = {
    width: 0,
    height: 0,
    context: () => ({ drawImage: (picture: never, x: number, y: number) => drawn.push({ x, y, tag: (picture as { tag: string }).tag }) }),
  };
  const pendingDecodes: (() => void)[] = [];
  const decode = vi.fn(async (blob: Blob): Promise<Picture> => {
    const first = new Uint8Array(await blob.arrayBuffer())[0];
    if (first === 0xee) throw new Error('corrupt image');
    const picture = { width: 64, height: 48, tag: `${blob.type}:${first}`, close: vi.fn() };
    if (!options.manualDecodes) return picture;
    return new Promise((resolve) => pendingDecodes.push(() => resolve(picture)));
  });
  const deps: ReceiverDeps = {
    log: (text) => logs.unshift(text),
    surface: () => (options.shown === false ? null : surface),
    decode,
    loadImage: async () => {
      throw new Error('not an image');
    },
    createObjectURL: () => 'blob:1',
    revokeObjectURL: vi.fn(),
    onClipboard: vi.fn(),
    onClipboardPng: vi.fn(),
    clipboardLimit: () => 8 * 1024 * 1024,
    reply: vi.fn(),
    tell: vi.fn(),
    onMeta: vi.fn(),
  };
  const receiver = new FrameReceiver(deps);
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { receiver, drawn, logs, surface, decode, deps, pendingDecodes, flush };
}

const bytes = (length: number, first = 1) => {
  const out = new Uint8Array(length);
  out[0] = first;
  return out;
};

describe('frame-start headers and assembly', () => {
  it.each([
    ['frame-start:7:100:2', { id: 7, expectedBytes: 100, expectedChunks: 2 }],
    ['frame-start:7:100:2:extra', { id: 7, expectedBytes: 100, expectedChunks: 2 }],
    ['frame-start:7:0:2', null],
    ['frame-start:7:100:-1', null],
    ['frame-start:7:abc:2', null],
    ['frame-start:7:100', null],
  ])('%s', (text, expected) => {
    const frame = parseFrameStart(text);
    if (expected === null) expect(frame).toBeNull();
    else expect(frame).toMatchObject(expected);
  });

  it('cuts chunks that carry more than announced', () => {
    const frame = assembleFrame([new Uint8Array([1, 2, 3]), new Uint8Array([4, 5, 6])], 4);
    expect([...frame]).toEqual([1, 2, 3, 4]);
  });
});

describe('receiving frames', () => {
  it('three chunks of 100,000 bytes make one frame; 99,999 bytes log the shortfall and draw nothing', async () => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage('frame-start:1:100000:3');
    for (const size of [40_000, 40_000, 20_000]) r.receiver.handleViewerMessage(bytes(size).buffer);
    await r.flush();
    expect(r.receiver.stats.bytes).toBe(100_000);
    expect(r.drawn).toHaveLength(1);
    r.receiver.handleViewerMessage('frame-start:2:100000:3');
    for (const size of [40_000, 40_000, 19_999]) r.receiver.handleViewerMessage(bytes(size).buffer);
    await r.flush();
    expect(r.logs[0]).toBe('Frame eksik: 99999/100000');
    expect(r.drawn).toHaveLength(1);
  });

  it('a new header abandons an unfinished frame; binaries without a header are whole frames', async () => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage('frame-start:1:30:3');
    r.receiver.handleViewerMessage(bytes(10).buffer);
    r.receiver.handleViewerMessage(bytes(10).buffer);
    r.receiver.handleViewerMessage('frame-start:2:20:1');
    r.receiver.handleViewerMessage(bytes(20, 5).buffer);
    await r.flush();
    r.receiver.handleViewerMessage(bytes(7, 9).buffer);
    await r.flush();
    expect(r.drawn.map((d) => d.tag)).toEqual(['image/jpeg:5', 'image/jpeg:9']);
    expect(r.receiver.frameSeq).toBe(2);
  });

  it('recognises host texts sent as binary messages', async () => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage(new TextEncoder().encode('frame-start:1:4:1').buffer);
    r.receiver.handleViewerMessage(new TextEncoder().encode('meta:{"width":1920,"height":1080,"displayCount":2}').buffer);
    r.receiver.handleViewerMessage(new TextEncoder().encode('clipboard:merhaba').buffer);
    expect(r.receiver.pendingFrame).toMatchObject({ expectedBytes: 4, expectedChunks: 1 });
    expect(r.receiver.screenSize).toEqual({ width: 1920, height: 1080 });
    expect(r.receiver.displayCount).toBe(2);
    expect(r.surface.width).toBe(1920);
    expect(r.logs).toContain('Ekran: 1920x1080');
    expect(r.deps.onClipboard).toHaveBeenCalledWith('merhaba');
    // "m" first but no prefix: a chunk.
    r.receiver.handleViewerMessage(new Uint8Array([109, 1, 2, 3]).buffer);
    expect(r.receiver.pendingFrame).toBeNull();
  });

  it('reports unreadable meta and stream texts', () => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage('meta:{oops');
    expect(r.logs[0]).toMatch(/^Meta parse: /);
    expect(r.receiver.screenSize).toEqual({ width: 0, height: 0 });
    r.receiver.handleViewerMessage('stream:{"type":"no_display","message":"Ekran yok"}');
    r.receiver.handleViewerMessage('stream:{"type":"capture_error"}');
    expect(r.logs.slice(0, 2)).toEqual(['Goruntu akisi baslatilamadi', 'Ekran yok']);
  });

  it('does nothing, not even counting, while the canvas is not shown', async () => {
    const r = makeReceiver({ shown: false });
    r.receiver.handleViewerMessage(bytes(10).buffer);
    await r.flush();
    expect(r.receiver.stats.frames).toBe(0);
  });
});

describe('tile containers', () => {
  it('draws PNG and JPEG tiles at their places, and an empty container counts as a frame', async () => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage(tileContainer([
      { x: 128, y: 0, kind: 1, data: [1] },
      { x: 0, y: 256, kind: 0, data: [2, 2] },
    ]).buffer);
    await r.flush();
    r.receiver.handleViewerMessage(tileContainer([]).buffer);
    await r.flush();
    expect(r.drawn).toEqual([
      { x: 128, y: 0, tag: 'image/png:1' },
      { x: 0, y: 256, tag: 'image/jpeg:2' },
    ]);
    expect(r.receiver.stats.frames).toBe(2);
  });

  it('leaves out a tile that cannot be decoded and draws the others', async () => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage(tileContainer([
      { x: 0, y: 0, kind: 0, data: [0xee] },
      { x: 128, y: 128, kind: 0, data: [3] },
    ]).buffer);
    await r.flush();
    expect(r.logs).toContain('Tile decode hatası @ 0,0: corrupt image');
    expect(r.drawn).toEqual([{ x: 128, y: 128, tag: 'image/jpeg:3' }]);
  });

  it('a container whose last record is cut short draws none of its tiles', async () => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage(tileContainer([
      { x: 0, y: 0, kind: 0, data: [1] },
      { x: 128, y: 0, kind: 0, data: [2, 2, 2] },
    ], 1).buffer);
    await r.flush();
    expect(r.logs[0]).toMatch(/^Tile render hatası: /);
    expect(r.drawn).toEqual([]);
    expect(r.decode).not.toHaveBeenCalled();
  });

  it('a frame whose decode finishes after a newer frame was drawn is discarded', async () => {
    const r = makeReceiver({ manualDecodes: true });
    r.receiver.handleViewerMessage(bytes(10, 5).buffer);
    r.receiver.handleViewerMessage(bytes(10, 6).buffer);
    await r.flush();
    const [five, six] = r.pendingDecodes;
    six();
    await r.flush();
    five();
    await r.flush();
    expect(r.drawn.map((d) => d.tag)).toEqual(['image/jpeg:6']);
    expect(r.receiver.lastDrawnSeq).toBe(2);
  });

  it('tiles that decode before the whole frame they change wait for it, in any decode order', async () => {
    // Decodes finish oldest first or newest first among those running.
    for (const pick of ['oldest', 'newest'] as const) {
      const r = makeReceiver({ manualDecodes: true });
      r.receiver.handleViewerMessage(bytes(10, 5).buffer);
      r.receiver.handleViewerMessage(tileContainer([{ x: 128, y: 0, kind: 0, data: [6] }]).buffer);
      r.receiver.handleViewerMessage(tileContainer([{ x: 0, y: 128, kind: 1, data: [7] }]).buffer);
      await r.flush();
      const finished = new Set<() => void>();
      for (let step = 0; step < 3; step++) {
        const running = r.pendingDecodes.filter((finish) => !finished.has(finish));
        const finish = pick === 'oldest' ? running[0] : running.at(-1)!;
        finished.add(finish);
        finish();
        await r.flush();
      }
      expect(r.drawn, `decodes finishing ${pick} first`).toEqual([
        { x: 0, y: 0, tag: 'image/jpeg:5' },
        { x: 128, y: 0, tag: 'image/jpeg:6' },
        { x: 0, y: 128, tag: 'image/png:7' },
      ]);
    }
  });

  it('frames arriving faster than they decode: two decode at a time, waiting tiles merge, a whole frame drops what waits', async () => {
    const r = makeReceiver({ manualDecodes: true });
    const settled: number[] = [];
    const send = (frame: Uint8Array, n: number) => void r.receiver.renderFrame(frame, n).then(() => settled.push(n));
    send(bytes(10, 1), 1);
    send(tileContainer([{ x: 0, y: 0, kind: 0, data: [2] }]), 2);
    // These wait: the same tile three times and another tile, one decode each at the end.
    send(tileContainer([{ x: 128, y: 0, kind: 0, data: [3] }]), 3);
    send(tileContainer([{ x: 128, y: 0, kind: 0, data: [4] }, { x: 256, y: 0, kind: 0, data: [4] }]), 4);
    send(tileContainer([{ x: 128, y: 0, kind: 0, data: [5] }]), 5);
    await r.flush();
    expect(r.pendingDecodes).toHaveLength(2);
    r.pendingDecodes[0]();
    await r.flush();
    r.pendingDecodes[1]();
    await r.flush();
    expect(r.pendingDecodes).toHaveLength(4);
    r.pendingDecodes.slice(2).forEach((finish) => finish());
    await r.flush();
    expect(r.drawn).toEqual([
      { x: 0, y: 0, tag: 'image/jpeg:1' },
      { x: 0, y: 0, tag: 'image/jpeg:2' },
      { x: 256, y: 0, tag: 'image/jpeg:4' },
      { x: 128, y: 0, tag: 'image/jpeg:5' },
    ]);
    expect(settled.sort()).toEqual([1, 2, 3, 4, 5]);

    // Two frames decoding, tiles waiting; a whole frame replaces the waiting tiles unseen.
    r.drawn.length = 0;
    const before = r.pendingDecodes.length;
    send(bytes(10, 6), 6);
    send(bytes(10, 7), 7);
    send(tileContainer([{ x: 0, y: 0, kind: 0, data: [8] }]), 8);
    send(bytes(10, 9), 9);
    await r.flush();
    expect(settled).toContain(8);
    r.pendingDecodes.slice(before).forEach((finish) => finish());
    await r.flush();
    r.pendingDecodes.slice(before + 2).forEach((finish) => finish());
    await r.flush();
    expect(r.pendingDecodes.length - before).toBe(3);
    expect(r.drawn.map((d) => d.tag)).toEqual(['image/jpeg:9']);
  });

  it('a long run of frames faster than the decoder ends on the same picture as drawing every frame', async () => {
    // The canvas as a map of places to pictures: a whole frame (first byte 100 and up)
    // replaces everything, a tile its place. Tiles fall on five places of one row.
    const paint = (canvas: Map<string, string>, place: string, tag: string) => {
      if (Number(tag.split(':')[1]) >= 100) canvas.clear();
      canvas.set(place, tag);
    };
    const r = makeReceiver({ manualDecodes: true });
    const expected = new Map<string, string>();
    let n = 0;
    for (let round = 0; round < 40; round++) {
      for (let k = 0; k < 5; k++) {
        n += 1;
        if (n % 17 === 0) {
          paint(expected, '0,0', `image/jpeg:${100 + (n % 100)}`);
          void r.receiver.renderFrame(bytes(10, 100 + (n % 100)), n);
          continue;
        }
        const tiles = [0, 1, 2].map((i) => ({ x: ((n + i * 7) % 5) * 128, y: 0, kind: 0, data: [n % 100] }));
        for (const tile of tiles) paint(expected, `${tile.x},${tile.y}`, `image/jpeg:${n % 100}`);
        void r.receiver.renderFrame(tileContainer(tiles), n);
      }
      // At most two frames decode at once, each of at most five places.
      const running = r.pendingDecodes.splice(0);
      expect(running.length).toBeLessThanOrEqual(10);
      running.forEach((finish) => finish());
      await r.flush();
    }
    while (r.pendingDecodes.length > 0) {
      r.pendingDecodes.splice(0).forEach((finish) => finish());
      await r.flush();
    }
    const shown = new Map<string, string>();
    for (const d of r.drawn) paint(shown, `${d.x},${d.y}`, d.tag);
    expect(shown).toEqual(expected);
    expect(r.drawn.length).toBeLessThan(n);
  });

  it('tiles received before a newer whole frame are covered by it, and a reset drops what is still decoding', async () => {
    const r = makeReceiver({ manualDecodes: true });
    r.receiver.handleViewerMessage(tileContainer([{ x: 128, y: 0, kind: 0, data: [6] }]).buffer);
    r.receiver.handleViewerMessage(bytes(10, 8).buffer);
    await r.flush();
    r.pendingDecodes.forEach((finish) => finish());
    await r.flush();
    expect(r.drawn.map((d) => d.tag)).toEqual(['image/jpeg:8']);

    r.receiver.handleViewerMessage(bytes(10, 9).buffer);
    await r.flush();
    r.receiver.reset();
    r.pendingDecodes.at(-1)!();
    await r.flush();
    expect(r.drawn.map((d) => d.tag)).toEqual(['image/jpeg:8']);
  });

  it('a whole frame resizes the canvas only when its size differs', async () => {
    const r = makeReceiver();
    const sizes: string[] = [];
    let width = 0;
    Object.defineProperty(r.surface, 'width', {
      get: () => width,
      set: (value) => {
        width = value;
        sizes.push(`w${value}`);
      },
    });
    r.receiver.handleViewerMessage(bytes(10).buffer);
    r.receiver.handleViewerMessage(bytes(10).buffer);
    await r.flush();
    expect(sizes).toEqual(['w64']);
  });
});

describe('the host clipboard', () => {
  const encoder = new TextEncoder();
  const textOf = (text: string): ClipboardContent => ({ type: 'text/plain', bytes: encoder.encode(text) });
  // 1 MiB of text: two-, three- and one-byte letters, six bytes a round.
  const megabyte = `${'ş€a'.repeat(174_762)}abcd`;

  it.each([
    ['text messages', (message: string) => message],
    ['binary messages', (message: string) => encoder.encode(message).buffer],
  ])('a 1 MB text in chunks as %s reaches the clipboard whole, once', (_name, asMessage) => {
    const r = makeReceiver();
    expect(encoder.encode(megabyte).length).toBe(1024 * 1024);
    for (const message of clipboardChunkMessages(3, textOf(megabyte))) r.receiver.handleViewerMessage(asMessage(message));
    expect(r.deps.onClipboard).toHaveBeenCalledTimes(1);
    expect(r.deps.onClipboard).toHaveBeenCalledWith(megabyte);
    expect(r.deps.reply).not.toHaveBeenCalled();
    expect(r.deps.tell).not.toHaveBeenCalled();
  });

  it('a short text as a binary message whose 30th byte is inside a letter is still a text', () => {
    const r = makeReceiver();
    const text = `${'a'.repeat(19)}ş`;
    r.receiver.handleViewerMessage(encoder.encode(`clipboard:${text}`).buffer);
    expect(r.deps.onClipboard).toHaveBeenCalledWith(text);
    expect(r.receiver.frameSeq).toBe(0);
  });

  it('a transfer over its limit is refused to the host once, and the user is told', () => {
    const r = makeReceiver();
    r.deps.clipboardLimit = () => 100_000;
    for (const message of clipboardChunkMessages(4, textOf(megabyte))) r.receiver.handleViewerMessage(message);
    expect(r.deps.reply).toHaveBeenCalledTimes(1);
    expect(r.deps.reply).toHaveBeenCalledWith('clipboard-refused:{"id":4,"reason":"too-large","size":1048576,"limit":100000}');
    expect(r.deps.tell).toHaveBeenCalledTimes(1);
    expect(r.deps.tell).toHaveBeenCalledWith('Karşı taraftan gelen pano içeriği alınmadı: 1,0 MB (sınır 97 KB)');
    expect(r.logs).toContain('Pano aktarımı 4 bırakıldı: 1048576 bytes, over the limit of 100000 bytes');
    expect(r.deps.onClipboard).not.toHaveBeenCalled();
  });

  it.each([
    ['{"id":2,"reason":"too-large","size":12582912,"limit":8388608}', 'Pano içeriği gönderilmedi: 12,0 MB, karşı tarafın sınırı 8,0 MB', null],
    ['{"id":2,"reason":"corrupt"}', 'Pano içeriği bozuk ulaştı, gönderilmedi', null],
    ['{"id":2}', 'Pano içeriği gönderilmedi: karşı tarafın yanıtı okunamadı', 'Pano reddi okunamadı: clipboard refusal with an unknown reason undefined'],
  ])("the host's refusal %s is told to the user", (refusal, told, logged) => {
    const r = makeReceiver();
    r.receiver.handleViewerMessage(`clipboard-refused:${refusal}`);
    expect(r.deps.tell).toHaveBeenCalledWith(told);
    if (logged) expect(r.logs).toContain(logged);
  });

  it('a picture is handed on as its bytes, once, and never as a text', () => {
    const r = makeReceiver();
    const png = bytes(30_000, 0x89);
    for (const message of clipboardChunkMessages(5, { type: 'image/png', bytes: png })) r.receiver.handleViewerMessage(message);
    expect(r.deps.onClipboardPng).toHaveBeenCalledTimes(1);
    expect(r.deps.onClipboardPng).toHaveBeenCalledWith(png);
    expect(r.logs).toContain('Pano resmi alındı (29 KB)');
    expect(r.deps.onClipboard).not.toHaveBeenCalled();
    expect(r.deps.reply).not.toHaveBeenCalled();
  });

  // The host numbers its transfers anew in every session.
  it('a reset drops a transfer half received, so the next session can start from the same number', () => {
    const r = makeReceiver();
    const [first] = clipboardChunkMessages(1, textOf(megabyte));
    r.receiver.handleViewerMessage(first);
    r.receiver.reset();
    for (const message of clipboardChunkMessages(1, textOf('yeni oturum'.repeat(10_000)))) r.receiver.handleViewerMessage(message);
    expect(r.deps.onClipboard).toHaveBeenCalledWith('yeni oturum'.repeat(10_000));
    expect(r.deps.reply).not.toHaveBeenCalled();
  });
});

describe('the waiting placeholder', () => {
  it('hides at the first second with frames and returns after four silent seconds', () => {
    const p = new WaitingPlaceholder();
    p.report(0, true);
    expect(p.visible).toBe(true);
    p.report(3, true);
    expect(p.visible).toBe(false);
    for (let i = 0; i < 3; i++) p.report(0, true);
    expect(p.visible).toBe(false);
    p.report(0, true);
    expect(p.visible).toBe(true);
    p.report(1, true);
    expect(p.visible).toBe(false);
    p.setConnected(false);
    expect(p.visible).toBe(true);
  });
});
