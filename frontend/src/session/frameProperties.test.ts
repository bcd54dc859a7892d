// Properties of the viewer's frame reading, checked over many random and truncated inputs
// (a seeded generator, so a failure names its case and repeats): the TILE reader, the
// frame-start header, and chunked reassembly through the receiver.
import { describe, expect, it, vi } from 'vitest';
import { FrameReceiver, parseFrameStart, type DrawSurface, type Picture, type ReceiverDeps } from './frameReceiver';
import { readTileContainer, type TileRecord } from './tileContainer';

// mulberry32: small, fast and good enough to spread test inputs.
function random(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (max: number) => Math.floor(next() * (max + 1));
  const bytes = (length: number) => Uint8Array.from({ length }, () => int(255));
  return { next, int, bytes };
}

type Tile = Omit<TileRecord, 'data'> & { data: Uint8Array };

// The host's writer, byte for byte: "TILE", count, then x, y, w, h, kind, length, data.
function writeTiles(tiles: Tile[]): Uint8Array {
  const size = 6 + tiles.reduce((sum, t) => sum + 13 + t.data.length, 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  out.set([84, 73, 76, 69]);
  view.setUint16(4, tiles.length);
  let at = 6;
  for (const t of tiles) {
    view.setUint16(at, t.x);
    view.setUint16(at + 2, t.y);
    view.setUint16(at + 4, t.width);
    view.setUint16(at + 6, t.height);
    view.setUint8(at + 8, t.kind);
    view.setUint32(at + 9, t.data.length);
    out.set(t.data, at + 13);
    at += 13 + t.data.length;
  }
  return out;
}

function randomTiles(r: ReturnType<typeof random>): Tile[] {
  return Array.from({ length: r.int(12) }, () => ({
    x: r.int(65535),
    y: r.int(65535),
    width: r.int(65535),
    height: r.int(65535),
    kind: r.int(2),
    data: r.bytes(r.int(300)),
  }));
}

const runs = 300;

describe('TILE reader properties', () => {
  it('reads back every container the writer makes', () => {
    const wrong: string[] = [];
    for (let seed = 1; seed <= runs; seed++) {
      const tiles = randomTiles(random(seed));
      const read = readTileContainer(writeTiles(tiles));
      if (read.length !== tiles.length) wrong.push(`seed ${seed}: ${read.length} of ${tiles.length} tiles`);
      read.forEach((tile, i) => {
        const t = tiles[i];
        const same =
          tile.x === t.x && tile.y === t.y && tile.width === t.width && tile.height === t.height && tile.kind === t.kind &&
          tile.data.length === t.data.length && tile.data.every((byte, k) => byte === t.data[k]);
        if (!same) wrong.push(`seed ${seed} tile ${i}`);
      });
    }
    expect(wrong).toEqual([]);
  });

  it('refuses every truncation of a container with a RangeError', () => {
    const wrong: string[] = [];
    for (let seed = 1; seed <= 40; seed++) {
      const r = random(seed);
      const whole = writeTiles(randomTiles(r).map((tile) => ({ ...tile, data: tile.data.subarray(0, 24) })));
      for (let length = 0; length < whole.length; length++) {
        try {
          readTileContainer(whole.subarray(0, length));
          wrong.push(`seed ${seed} length ${length}: read`);
        } catch (error) {
          if (!(error instanceof RangeError)) wrong.push(`seed ${seed} length ${length}: ${error}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  it('random bytes either read as records inside the input or raise a RangeError', () => {
    for (let seed = 1; seed <= runs * 5; seed++) {
      const r = random(seed);
      const input = r.bytes(r.int(80));
      if (r.int(1) === 1 && input.length >= 6) {
        input.set([84, 73, 76, 69, 0, r.int(3)]);
      }
      try {
        const tiles = readTileContainer(input);
        for (const tile of tiles) {
          expect(tile.data.buffer).toBe(input.buffer);
          expect(tile.data.byteOffset + tile.data.length).toBeLessThanOrEqual(input.length);
        }
      } catch (error) {
        expect(error, `seed ${seed}`).toBeInstanceOf(RangeError);
      }
    }
  });
});

describe('frame-start header properties', () => {
  it('reads what the host writes, and nothing unusable from random texts', () => {
    for (let seed = 1; seed <= runs; seed++) {
      const r = random(seed);
      const id = r.int(999_999);
      const size = 1 + r.int(50_000_000);
      const chunks = 1 + r.int(5000);
      expect(parseFrameStart(`frame-start:${id}:${size}:${chunks}`)).toMatchObject({
        id,
        expectedBytes: size,
        expectedChunks: chunks,
      });
      const alphabet = '0123456789:-+. eE\txa';
      const text = 'frame-start:' + Array.from({ length: r.int(20) }, () => alphabet[r.int(alphabet.length - 1)]).join('');
      const frame = parseFrameStart(text);
      if (frame) {
        for (const n of [frame.id, frame.expectedBytes, frame.expectedChunks]) expect(Number.isFinite(n), text).toBe(true);
        expect(frame.expectedBytes > 0 && frame.expectedChunks > 0, text).toBe(true);
      }
    }
  });
});

describe('chunked reassembly properties', () => {
  function receiver() {
    const decoded: Uint8Array[] = [];
    const logs: string[] = [];
    const surface: DrawSurface = { width: 0, height: 0, context: () => ({ drawImage: () => {} }) };
    const deps: ReceiverDeps = {
      log: (text) => logs.push(text),
      surface: () => surface,
      decode: async (blob: Blob): Promise<Picture> => {
        decoded.push(new Uint8Array(await blob.arrayBuffer()));
        return { width: 4, height: 4 };
      },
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
    return { receiver: new FrameReceiver(deps), decoded, logs, flush: () => new Promise((done) => setTimeout(done, 0)) };
  }

  it('a frame cut into chunks of any size arrives whole; one chunk short, it is dropped', async () => {
    for (let seed = 1; seed <= 150; seed++) {
      const r = random(seed);
      const frame = r.bytes(1 + r.int(3000));
      frame[0] = 0xff; // a JPEG's first byte, as the host's frames have
      const chunkSize = 1 + r.int(700);
      const chunks: Uint8Array[] = [];
      for (let at = 0; at < frame.length; at += chunkSize) chunks.push(frame.subarray(at, at + chunkSize));
      const short = r.int(3) === 0 && chunks.length > 1;

      const { receiver: rx, decoded, logs, flush } = receiver();
      rx.handleViewerMessage(`frame-start:${seed}:${frame.length}:${chunks.length}`);
      (short ? chunks.slice(0, -1) : chunks).forEach((chunk) => rx.handleViewerMessage(chunk.slice()));
      if (short) rx.handleViewerMessage(new Uint8Array([0xff])); // the last chunk lost, another arrives
      await flush();
      if (short) {
        expect(decoded, `seed ${seed}`).toHaveLength(0);
        expect(logs.some((line) => line.startsWith('Frame eksik:')), `seed ${seed}`).toBe(true);
      } else {
        expect(decoded, `seed ${seed}`).toHaveLength(1);
        expect(decoded[0].length).toBe(frame.length);
        expect(decoded[0].every((byte, i) => byte === frame[i]), `seed ${seed}`).toBe(true);
      }
    }
  });

  it('random messages, text or binary, never throw out of the receiver', async () => {
    const { receiver: rx, flush } = receiver();
    const texts = ['frame-start:', 'meta:', 'stream:', 'clipboard:', 'frame-start:1:5:2', ''];
    for (let seed = 1; seed <= runs * 3; seed++) {
      const r = random(seed);
      if (r.int(1) === 0) {
        const head = texts[r.int(texts.length - 1)];
        const tail = String.fromCharCode(...r.bytes(r.int(30)));
        expect(() => rx.handleViewerMessage(head + tail), `seed ${seed}`).not.toThrow();
      } else {
        const body = r.bytes(r.int(60));
        if (body.length >= 6 && r.int(1) === 1) body.set([84, 73, 76, 69]);
        expect(() => rx.handleViewerMessage(body), `seed ${seed}`).not.toThrow();
      }
    }
    await flush();
  });
});
