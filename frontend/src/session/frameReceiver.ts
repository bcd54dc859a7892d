// The viewer's side of the data channel's host messages: sorting text from binary,
// reassembling chunked frames, decoding whole frames and tile containers, and drawing
// them without letting a late decode overwrite a newer picture.
import type { DisplayInfo } from '../bridge/types';
import { FrameStats } from './frameStats';
import { errorText } from './peer';
import { isTileContainer, readTileContainer, tileMimeType } from './tileContainer';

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
  onMeta(info: DisplayInfo): void;
  onDrawn?(seq: number): void;
}

const prefixes = ['meta:', 'stream:', 'frame-start:', 'clipboard:'];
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
    const head = new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(0, 30));
    if (!prefixes.some((prefix) => head.startsWith(prefix))) return null;
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function release(pictures: readonly (Picture | null)[]): void {
  for (const picture of pictures) picture?.close?.();
}

export class FrameReceiver {
  pendingFrame: PendingFrame | null = null;
  frameSeq = 0;
  lastDrawnSeq = 0;
  screenSize = { width: 0, height: 0 };
  displayCount = 1;
  imageFallbackUrl: string | null = null;
  readonly stats = new FrameStats();

  constructor(private readonly deps: ReceiverDeps) {}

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

  async renderFrame(bytes: Uint8Array, seq: number): Promise<void> {
    const surface = this.deps.surface();
    if (!surface) return;
    this.stats.count(bytes.length);
    if (isTileContainer(bytes)) return this.renderTiles(surface, bytes, seq);
    return this.renderWhole(surface, bytes, seq);
  }

  private async renderTiles(surface: DrawSurface, bytes: Uint8Array, seq: number): Promise<void> {
    let tiles;
    try {
      tiles = readTileContainer(bytes);
    } catch (error) {
      this.deps.log(`Tile render hatası: ${errorText(error)}`);
      return;
    }
    const pictures = await Promise.all(
      tiles.map((tile) =>
        this.deps.decode(new Blob([tile.data as BlobPart], { type: tileMimeType(tile.kind) })).catch((error) => {
          this.deps.log(`Tile decode hatası @ ${tile.x},${tile.y}: ${errorText(error)}`);
          return null;
        }),
      ),
    );
    if (seq < this.lastDrawnSeq) return release(pictures);
    this.lastDrawnSeq = seq;
    const context = surface.context();
    if (!context) return release(pictures);
    tiles.forEach((tile, i) => {
      const picture = pictures[i];
      if (!picture) return;
      context.drawImage(picture as never, tile.x, tile.y);
      picture.close?.();
    });
    this.deps.onDrawn?.(seq);
  }

  private async renderWhole(surface: DrawSurface, bytes: Uint8Array, seq: number): Promise<void> {
    const blob = new Blob([bytes as BlobPart], { type: 'image/jpeg' });
    let picture: Picture;
    try {
      picture = await this.deps.decode(blob);
    } catch {
      return this.renderWithImageElement(surface, blob, seq);
    }
    if (seq < this.lastDrawnSeq) return release([picture]);
    this.lastDrawnSeq = seq;
    const context = surface.context();
    if (!context) return release([picture]);
    this.drawWhole(surface, context, picture);
    picture.close?.();
    this.deps.onDrawn?.(seq);
  }

  private async renderWithImageElement(surface: DrawSurface, blob: Blob, seq: number): Promise<void> {
    if (this.imageFallbackUrl) this.deps.revokeObjectURL(this.imageFallbackUrl);
    const url = this.deps.createObjectURL(blob);
    this.imageFallbackUrl = url;
    let image: Picture;
    try {
      image = await this.deps.loadImage(url);
    } catch {
      return;
    }
    if (seq < this.lastDrawnSeq) return;
    this.lastDrawnSeq = seq;
    const context = surface.context();
    if (!context) return;
    this.drawWhole(surface, context, image);
    this.deps.onDrawn?.(seq);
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
    this.frameSeq = 0;
    this.lastDrawnSeq = 0;
    this.screenSize = { width: 0, height: 0 };
    this.displayCount = 1;
    if (this.imageFallbackUrl) this.deps.revokeObjectURL(this.imageFallbackUrl);
    this.imageFallbackUrl = null;
    this.stats.reset();
  }
}
