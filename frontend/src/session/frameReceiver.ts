// The viewer's side of the data channel's host messages: sorting text from binary,
// reassembling chunked frames, decoding whole frames and tile containers, and drawing
// them without letting a late decode overwrite a newer picture. The host's clipboard comes
// as one message (a short text) or as a transfer in chunks (a longer text, a picture).
import type { DisplayInfo } from '../bridge/types';
import { ClipboardInbox } from './clipboardInbox';
import { clipboardChunkPrefix, clipboardRefusedPrefix } from './clipboardTransfer';
import { FrameStats } from './frameStats';
import { errorText } from './peer';
import { isTileContainer, readTileContainer, tileMimeType, type TileRecord } from './tileContainer';

export interface PendingFrame {
  id: number;
  expectedBytes: number;
  expectedChunks: number;
  chunks: Uint8Array[];
  receivedBytes: number;
}

// A decoded picture that can be drawn and must be released.
export interface Picture {
  readonly width: number;
  readonly height: number;
  close?(): void;
}

export interface DrawContext {
  drawImage(picture: never, x: number, y: number): void;
}

// The canvas as the receiver sees it: its pixel size and its cached 2D context.
export interface DrawSurface {
  width: number;
  height: number;
  context(): DrawContext | null;
}

export interface ReceiverDeps {
  log(text: string): void;
  // The viewer's canvas, or null while it is not shown.
  surface(): DrawSurface | null;
  decode(blob: Blob): Promise<Picture>;
  // The image-element fallback for a whole frame the decoder refused; rejects silently.
  loadImage(url: string): Promise<Picture>;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  onClipboard(text: string): void;
  onClipboardPng(png: Uint8Array): void;
  // Clipboard transfers in chunks: the largest content this side takes, an answer to the
  // host on the channel, and words for the user about a transfer that failed either way.
  clipboardLimit(): number;
  reply(text: string): void;
  tell(text: string): void;
  onMeta(info: DisplayInfo): void;
  onDrawn?(seq: number): void;
}

const prefixes = ['meta:', 'stream:', 'frame-start:', 'clipboard:', clipboardChunkPrefix, clipboardRefusedPrefix];
const prefixFirstBytes = new Set([109, 115, 102, 99]);
const streamFailedText = 'Goruntu akisi baslatilamadi';

export function parseFrameStart(text: string): PendingFrame | null {
  const [id, expectedBytes, expectedChunks] = text
    .slice('frame-start:'.length)
    .split(':')
    .map((part) => (part.trim() === '' ? NaN : Number(part)));
  if (![id, expectedBytes, expectedChunks].every((n) => Number.isFinite(n))) return null;
  if (expectedBytes <= 0 || expectedChunks <= 0) return null;
  return { id, expectedBytes, expectedChunks, chunks: [], receivedBytes: 0 };
}

// Exactly expectedBytes bytes: chunks in arrival order, bytes beyond the size dropped.
export function assembleFrame(chunks: readonly Uint8Array[], expectedBytes: number): Uint8Array {
  const out = new Uint8Array(expectedBytes);
  let offset = 0;
  for (const chunk of chunks) {
    const room = expectedBytes - offset;
    if (room <= 0) break;
    const piece = chunk.length > room ? chunk.subarray(0, room) : chunk;
    out.set(piece, offset);
    offset += piece.length;
  }
  return out;
}

// A byte buffer that holds one of the host's text messages, as text; otherwise null.
export function textInBinary(bytes: Uint8Array): string | null {
  if (bytes.length === 0 || !prefixFirstBytes.has(bytes[0])) return null;
  try {
    // Not fatal: the cut may fall inside a character, and the prefixes are all ASCII.
    const head = new TextDecoder('utf-8').decode(bytes.subarray(0, 30));
    if (!prefixes.some((prefix) => head.startsWith(prefix))) return null;
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

type PlacedPicture = { picture: Picture | null; x: number; y: number };

// Frames received but not yet decoding. A whole frame replaces everything before it; tile
// containers in a row merge into one set of tiles, a newer tile replacing an older one
// at the same place and size, which draws the same picture as drawing them one by one.
type WaitingFrame =
  | { kind: 'whole'; seq: number; bytes: Uint8Array; settle: (() => void)[] }
  | { kind: 'tiles'; seq: number; tiles: Map<string, TileRecord>; settle: (() => void)[] };

// Frames decoding or decoded and waiting for their turn to draw. Two let one decode while
// the one before is drawn; more only hold decoded pictures (8 MB each at 1080p) that a
// viewer falling behind would draw too late anyway.
export const maxFramesInFlight = 2;

const tileKey = (tile: TileRecord) => `${tile.x},${tile.y},${tile.width},${tile.height}`;

function release(pictures: readonly (Picture | null)[]): void {
  for (const picture of pictures) picture?.close?.();
}

function settleAll(frame: WaitingFrame): void {
  for (const settle of frame.settle) settle();
}

export class FrameReceiver {
  pendingFrame: PendingFrame | null = null;
  frameSeq = 0;
  lastDrawnSeq = 0;
  // The newest whole frame received; every frame before it is covered by it.
  private latestWholeSeq = 0;
  // Draws waiting for the frames before them; a reset starts a new generation, whose
  // canvas no draw of the old one may touch.
  private drawQueue: Promise<void> = Promise.resolve();
  private generation = 0;
  // At most a whole frame and the merged tiles after it (see WaitingFrame).
  private waiting: WaitingFrame[] = [];
  private framesInFlight = 0;
  screenSize = { width: 0, height: 0 };
  displayCount = 1;
  imageFallbackUrl: string | null = null;
  readonly stats = new FrameStats();
  private readonly clipboard: ClipboardInbox;

  constructor(private readonly deps: ReceiverDeps) {
    this.clipboard = new ClipboardInbox({
      limit: () => deps.clipboardLimit(),
      reply: (text) => deps.reply(text),
      takeText: (text) => deps.onClipboard(text),
      takePng: (png) => deps.onClipboardPng(png),
      tell: (text) => deps.tell(text),
      log: (text) => deps.log(text),
    });
  }

  handleViewerMessage(data: unknown): void {
    if (typeof data === 'string') return this.handleText(data);
    if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
      const bytes =
        data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      const text = textInBinary(bytes);
      if (text !== null) return this.handleText(text);
      return this.receiveBinary(bytes);
    }
    if (typeof Blob !== 'undefined' && data instanceof Blob) {
      void data.arrayBuffer().then((buffer) => this.receiveBinary(new Uint8Array(buffer)));
    }
  }

  private handleText(text: string): void {
    if (this.clipboard.receive(text)) return;
    if (text.startsWith('clipboard:')) {
      this.deps.onClipboard(text.slice('clipboard:'.length));
    } else if (text.startsWith('meta:')) {
      this.handleMeta(text.slice('meta:'.length));
    } else if (text.startsWith('stream:')) {
      let message = '';
      try {
        const status = JSON.parse(text.slice('stream:'.length));
        message = typeof status?.message === 'string' ? status.message : '';
      } catch {
        message = '';
      }
      this.deps.log(message || streamFailedText);
    } else if (text.startsWith('frame-start:')) {
      this.pendingFrame = parseFrameStart(text);
    }
  }

  private handleMeta(json: string): void {
    let info: DisplayInfo;
    try {
      info = JSON.parse(json);
      if (typeof info !== 'object' || info === null) throw new SyntaxError(`not an object: ${json}`);
    } catch (error) {
      this.deps.log(`Meta parse: ${errorText(error)}`);
      return;
    }
    const width = Number(info.width) || 0;
    const height = Number(info.height) || 0;
    this.screenSize = { width, height };
    this.deps.log(`Ekran: ${width}x${height}`);
    if (typeof info.displayCount === 'number') this.displayCount = info.displayCount;
    // Resizing clears the canvas, so a size it already has is left alone.
    const surface = this.deps.surface();
    if (surface && (surface.width !== width || surface.height !== height)) {
      surface.width = width;
      surface.height = height;
    }
    this.deps.onMeta({ width, height, displayCount: this.displayCount });
  }

  receiveBinary(bytes: Uint8Array): void {
    const pending = this.pendingFrame;
    if (!pending) {
      this.frameSeq += 1;
      void this.renderFrame(bytes, this.frameSeq);
      return;
    }
    pending.chunks.push(bytes);
    pending.receivedBytes += bytes.length;
    if (pending.chunks.length < pending.expectedChunks) return;
    this.pendingFrame = null;
    if (pending.receivedBytes < pending.expectedBytes) {
      this.deps.log(`Frame eksik: ${pending.receivedBytes}/${pending.expectedBytes}`);
      return;
    }
    const frame = assembleFrame(pending.chunks, pending.expectedBytes);
    this.frameSeq += 1;
    void this.renderFrame(frame, this.frameSeq);
  }

  // Pictures reach the canvas in the order the frames came: a tile container only changes
  // the picture before it, so a whole frame whose decode is slower must still land first
  // (or the tiles are painted onto an empty canvas). A frame that a newer whole frame
  // covers is not drawn at all. When frames come faster than they decode, the waiting
  // ones are merged or dropped as covered, so the viewer shows the newest picture it can
  // and its memory stays bounded. The promise settles when the frame is drawn or dropped.
  renderFrame(bytes: Uint8Array, seq: number): Promise<void> {
    const surface = this.deps.surface();
    if (!surface) return Promise.resolve();
    this.stats.count(bytes.length);
    let tiles: TileRecord[] | null = null;
    if (isTileContainer(bytes)) {
      try {
        tiles = readTileContainer(bytes);
      } catch (error) {
        this.deps.log(`Tile render hatası: ${errorText(error)}`);
        return Promise.resolve();
      }
    }
    return new Promise((settle) => {
      this.enqueue(bytes, tiles, seq, settle);
      this.startWaitingFrames(surface);
    });
  }

  private enqueue(bytes: Uint8Array, tiles: TileRecord[] | null, seq: number, settle: () => void): void {
    if (!tiles) {
      this.latestWholeSeq = Math.max(this.latestWholeSeq, seq);
      for (const covered of this.waiting) settleAll(covered);
      this.waiting = [{ kind: 'whole', seq, bytes, settle: [settle] }];
      return;
    }
    let last = this.waiting.at(-1);
    if (last?.kind !== 'tiles') {
      last = { kind: 'tiles', seq, tiles: new Map(), settle: [] };
      this.waiting.push(last);
    }
    last.seq = seq;
    last.settle.push(settle);
    for (const tile of tiles) {
      // Deleting first keeps the merged tiles in the order they were last received.
      last.tiles.delete(tileKey(tile));
      last.tiles.set(tileKey(tile), tile);
    }
  }

  private startWaitingFrames(surface: DrawSurface): void {
    while (this.framesInFlight < maxFramesInFlight && this.waiting.length > 0) {
      const frame = this.waiting.shift()!;
      this.framesInFlight += 1;
      const generation = this.generation;
      const decoded = frame.kind === 'tiles' ? this.decodeTiles([...frame.tiles.values()]) : this.decodeWhole(frame.bytes);
      const drawn = this.drawQueue.then(() => this.draw(surface, frame, decoded, generation));
      this.drawQueue = drawn
        .catch(() => {})
        .finally(() => {
          settleAll(frame);
          if (generation !== this.generation) return;
          this.framesInFlight -= 1;
          this.startWaitingFrames(surface);
        });
    }
  }

  private async draw(surface: DrawSurface, frame: WaitingFrame, decoded: Promise<PlacedPicture[]>, generation: number) {
    const pictures = await decoded;
    const seq = frame.seq;
    if (generation !== this.generation || seq < this.latestWholeSeq || seq < this.lastDrawnSeq) {
      return release(pictures.map((p) => p.picture));
    }
    const context = surface.context();
    if (!context) return release(pictures.map((p) => p.picture));
    this.lastDrawnSeq = seq;
    for (const { picture, x, y } of pictures) {
      if (!picture) continue;
      if (frame.kind === 'tiles') context.drawImage(picture as never, x, y);
      else this.drawWhole(surface, context, picture);
      picture.close?.();
    }
    this.deps.onDrawn?.(seq);
  }

  private async decodeTiles(tiles: readonly TileRecord[]): Promise<PlacedPicture[]> {
    return Promise.all(
      tiles.map(async (tile) => {
        try {
          const picture = await this.deps.decode(new Blob([tile.data as BlobPart], { type: tileMimeType(tile.kind) }));
          return { picture, x: tile.x, y: tile.y };
        } catch (error) {
          this.deps.log(`Tile decode hatası @ ${tile.x},${tile.y}: ${errorText(error)}`);
          return { picture: null, x: tile.x, y: tile.y };
        }
      }),
    );
  }

  // A whole frame the decoder refuses goes through an image element instead.
  private async decodeWhole(bytes: Uint8Array): Promise<PlacedPicture[]> {
    const blob = new Blob([bytes as BlobPart], { type: 'image/jpeg' });
    try {
      return [{ picture: await this.deps.decode(blob), x: 0, y: 0 }];
    } catch {
      if (this.imageFallbackUrl) this.deps.revokeObjectURL(this.imageFallbackUrl);
      const url = this.deps.createObjectURL(blob);
      this.imageFallbackUrl = url;
      try {
        return [{ picture: await this.deps.loadImage(url), x: 0, y: 0 }];
      } catch {
        return [];
      }
    }
  }

  private drawWhole(surface: DrawSurface, context: DrawContext, picture: Picture): void {
    // Resizing clears the canvas, so it happens only when the size really changes.
    if (surface.width !== picture.width || surface.height !== picture.height) {
      surface.width = picture.width;
      surface.height = picture.height;
    }
    context.drawImage(picture as never, 0, 0);
  }

  // The teardown's part: nothing of the last session survives.
  reset(): void {
    this.pendingFrame = null;
    this.clipboard.reset();
    this.frameSeq = 0;
    this.lastDrawnSeq = 0;
    this.latestWholeSeq = 0;
    this.generation += 1;
    for (const dropped of this.waiting) settleAll(dropped);
    this.waiting = [];
    this.framesInFlight = 0;
    this.screenSize = { width: 0, height: 0 };
    this.displayCount = 1;
    if (this.imageFallbackUrl) this.deps.revokeObjectURL(this.imageFallbackUrl);
    this.imageFallbackUrl = null;
    this.stats.reset();
  }
}
