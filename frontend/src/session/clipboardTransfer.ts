// Clipboard contents too long for one data-channel message, sent as a run of chunks on the
// same channel. A message may hold at most 64 KiB between the program's own peer and a
// browser, so a longer text sent whole would be lost without a word. Both directions:
//
//   clipboard-part:{"id":7,"type":"text/plain","size":N,"sha256":"<hex>","offset":O,"data":"<base64>"}
//   clipboard-refused:{"id":7,"reason":"too-large","size":N,"limit":L}   (or "reason":"corrupt")
//
// Every chunk repeats its transfer's header, so the receiver needs no state but the transfer
// it is assembling. Chunks come in order on the ordered channel; the receiver checks the
// order, the sizes and at the end the digest, and hands on only a whole, verified content.
// A transfer the receiver cannot take is answered once with a refusal, never with silence.
// Short texts keep their single "clipboard:" or "input:" message, so older peers still
// understand them.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { decodeBase64, encodeBase64 } from './base64';
import { clipboardTexts } from './clipboardTexts';
import { errorText, type ChannelLike } from './peer';

export const clipboardChunkPrefix = 'clipboard-part:';
export const clipboardRefusedPrefix = 'clipboard-refused:';
export const clipboardTextType = 'text/plain';
export const clipboardPngType = 'image/png';
export type ClipboardType = typeof clipboardTextType | typeof clipboardPngType;

// Decoded bytes per chunk: its 32 KiB of base64 and the header stay well under 64 KiB.
export const clipboardChunkBytes = 24_576;
// A text whose single message would be longer than this in UTF-8 goes in chunks.
export const singleClipboardMessageBytes = 60_000;
// A chunk goes to the channel only while at most this much waits in it, so a transfer never
// fills the buffer that frames and input wait in.
export const clipboardSendBufferBytes = 65_536;
// How often a channel that cannot say when its buffer drains is looked at again.
export const sendRoomPollMs = 10;
// The largest content this side sends or takes when the program names no other limit.
export const defaultClipboardMaxBytes = 8 * 1024 * 1024;
const maxTransferId = 2_147_483_647;

export interface ClipboardContent {
  type: ClipboardType;
  bytes: Uint8Array;
}

// A whole, verified content as the receiver hands it on: a text decoded, a picture as bytes.
export type ReceivedClipboard = { type: typeof clipboardTextType; text: string } | { type: typeof clipboardPngType; bytes: Uint8Array };

const isClipboardType = (type: string): type is ClipboardType => type === clipboardTextType || type === clipboardPngType;
const isWholeNumber = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value);
const digestForm = /^[0-9a-f]{64}$/;

// The text's single message as `build` makes it, or null when that would be longer than
// singleClipboardMessageBytes in UTF-8 and the text must go in chunks. Every UTF-16 unit is
// at least one byte, so a longer text is not even built into a message to find that out.
export function singleClipboardMessage(text: string, build: (text: string) => string): string | null {
  if (text.length > singleClipboardMessageBytes) return null;
  const message = build(text);
  if (message.length > singleClipboardMessageBytes) return null;
  return new TextEncoder().encode(message).length <= singleClipboardMessageBytes ? message : null;
}

// The SHA-256 digest of a content's bytes in lower-case hex, as a transfer's header names it.
export function clipboardDigest(bytes: Uint8Array): string {
  return bytesToHex(sha256(bytes));
}

// The chunk messages of one content, made one at a time as the channel takes them, so that
// an 8 MB text never stands as 11 MB of messages at once.
export function* clipboardChunkMessages(id: number, content: ClipboardContent): Generator<string, void, undefined> {
  const { type, bytes } = content;
  const digest = clipboardDigest(bytes);
  for (let offset = 0; offset < bytes.length; offset += clipboardChunkBytes) {
    const data = encodeBase64(bytes.subarray(offset, offset + clipboardChunkBytes));
    yield clipboardChunkPrefix + JSON.stringify({ id, type, size: bytes.length, sha256: digest, offset, data });
  }
}

export type RefusalReason = 'too-large' | 'corrupt';

// Why a transfer was dropped. A "too-large" one names the announced size and the limit.
export interface ClipboardReadFailure {
  // 0 when the message named no valid id, so there is nobody to answer.
  id: number;
  reason: RefusalReason;
  // For the log.
  detail: string;
  size: number;
  limit: number;
}

export interface ClipboardChunkOutcome {
  complete?: ReceivedClipboard;
  // A clipboard-refused message for the sender.
  reply?: string;
  failure?: ClipboardReadFailure;
  // An unfinished transfer that a newer one replaced: the newest copy wins.
  abandoned?: number;
}

export function clipboardRefusal(failure: Pick<ClipboardReadFailure, 'id' | 'reason' | 'size' | 'limit'>): string {
  const { id, reason, size, limit } = failure;
  return clipboardRefusedPrefix + JSON.stringify(reason === 'too-large' ? { id, reason, size, limit } : { id, reason });
}

interface Transfer {
  id: number;
  type: ClipboardType;
  size: number;
  digest: string;
  bytes: Uint8Array;
  received: number;
  hash: ReturnType<typeof sha256.create>;
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

// Assembles the chunks of one channel, handed in one at a time in arrival order. The limit
// is asked for at each new transfer, so a limit that arrives late still counts.
export class ClipboardChunkReader {
  private transfer: Transfer | null = null;
  // The transfer last answered with a refusal: the rest of its chunks are expected and are
  // dropped without another answer.
  private refusedId = 0;

  constructor(private readonly limit: () => number) {}

  // `body` is the message without its prefix.
  accept(body: string): ClipboardChunkOutcome {
    let chunk: unknown;
    try {
      chunk = JSON.parse(body);
    } catch {
      return this.fail(0, 'corrupt', 'chunk is not JSON');
    }
    if (typeof chunk !== 'object' || chunk === null || Array.isArray(chunk)) return this.fail(0, 'corrupt', 'chunk is not a JSON object');
    const { id, type, size, sha256: digest, offset, data } = chunk as Record<string, unknown>;
    if (!isWholeNumber(id) || id < 1 || id > maxTransferId) return this.fail(0, 'corrupt', 'chunk without a valid id');
    if (id === this.refusedId) return {};
    if (typeof type !== 'string' || !isWholeNumber(size) || typeof digest !== 'string' || !isWholeNumber(offset) || typeof data !== 'string') {
      return this.fail(id, 'corrupt', 'chunk with a missing field or one of the wrong kind');
    }
    if (!isClipboardType(type)) return this.fail(id, 'corrupt', `chunk of unknown type ${JSON.stringify(type)}`);
    if (size < 1 || !digestForm.test(digest)) return this.fail(id, 'corrupt', 'chunk with an invalid size or digest');

    let abandoned: number | undefined;
    if (this.transfer?.id !== id) {
      if (offset !== 0) return this.fail(id, 'corrupt', `chunk at offset ${offset} of a transfer never started: reordered or missing part`);
      abandoned = this.transfer?.id;
      this.transfer = null;
      const limit = this.limit();
      if (size > limit) return { ...this.fail(id, 'too-large', `${size} bytes, over the limit of ${limit} bytes`, size, limit), abandoned };
      this.transfer = { id, type, size, digest, bytes: new Uint8Array(size), received: 0, hash: sha256.create() };
    } else if (type !== this.transfer.type || size !== this.transfer.size || digest !== this.transfer.digest) {
      return this.fail(id, 'corrupt', "chunk whose header differs from its transfer's first chunk");
    }
    const transfer = this.transfer;
    if (offset !== transfer.received) {
      return this.fail(id, 'corrupt', `chunk at offset ${offset}, expected ${transfer.received}: reordered or missing part`);
    }
    let bytes: Uint8Array;
    try {
      bytes = decodeBase64(data);
    } catch (error) {
      return this.fail(id, 'corrupt', `chunk data: ${errorText(error)}`);
    }
    if (bytes.length === 0 || bytes.length > clipboardChunkBytes || offset + bytes.length > size) {
      return this.fail(id, 'corrupt', `chunk of ${bytes.length} bytes at offset ${offset} of ${size}`);
    }
    transfer.bytes.set(bytes, offset);
    transfer.hash.update(bytes);
    transfer.received += bytes.length;
    if (transfer.received < size) return { abandoned };
    return { ...this.finish(transfer), abandoned };
  }

  // Forgets the transfer being assembled and the last refusal: a new session starts.
  reset(): void {
    this.transfer = null;
    this.refusedId = 0;
  }

  private finish(transfer: Transfer): ClipboardChunkOutcome {
    this.transfer = null;
    const { id, type, bytes } = transfer;
    if (bytesToHex(transfer.hash.digest()) !== transfer.digest) return this.fail(id, 'corrupt', 'content does not match its digest');
    if (type === clipboardPngType) return { complete: { type, bytes } };
    try {
      return { complete: { type, text: strictUtf8.decode(bytes) } };
    } catch {
      return this.fail(id, 'corrupt', 'text is not UTF-8');
    }
  }

  // An error ends the transfer it belongs to, whose sender hears of it once; a stray message
  // leaves the transfer being received alone.
  private fail(id: number, reason: RefusalReason, detail: string, size = 0, limit = 0): ClipboardChunkOutcome {
    if (this.transfer?.id === id) this.transfer = null;
    const failure: ClipboardReadFailure = { id, reason, detail, size, limit };
    if (id === 0) return { failure };
    this.refusedId = id;
    return { failure, reply: clipboardRefusal(failure) };
  }
}

// The other side's refusal of this side's transfer, in words for the user; throws when it
// cannot be read.
export function describeClipboardRefusal(body: string): string {
  let refusal: unknown;
  try {
    refusal = JSON.parse(body);
  } catch {
    throw new Error('clipboard refusal is not JSON');
  }
  if (typeof refusal !== 'object' || refusal === null) throw new Error('clipboard refusal is not a JSON object');
  const { reason, size, limit } = refusal as Record<string, unknown>;
  if (reason === 'corrupt') return clipboardTexts.refusedCorrupt;
  if (reason !== 'too-large') throw new Error(`clipboard refusal with an unknown reason ${JSON.stringify(reason)}`);
  if (!isWholeNumber(size) || !isWholeNumber(limit) || size < 0 || limit < 0) throw new Error('clipboard refusal without its sizes');
  return clipboardTexts.refusedTooLarge(size, limit);
}

export type SendRoom = 'ready' | 'cancelled' | 'closed';

type ListeningChannel = ChannelLike & Required<Pick<ChannelLike, 'addEventListener' | 'removeEventListener'>>;

const listensForDrain = (channel: ChannelLike): channel is ListeningChannel =>
  typeof channel.addEventListener === 'function' && typeof channel.removeEventListener === 'function';

// The one back-pressure rule of clipboard transfers, whoever sends: a chunk goes only while
// at most clipboardSendBufferBytes wait in the channel. Until then this waits for the
// channel's drain event, or looks again every sendRoomPollMs; it gives up when the channel
// closes or the transfer is cancelled.
export async function waitForSendRoom(channel: ChannelLike, signal: AbortSignal): Promise<SendRoom> {
  for (;;) {
    if (signal.aborted) return 'cancelled';
    if (channel.readyState !== 'open') return 'closed';
    if (channel.bufferedAmount <= clipboardSendBufferBytes) return 'ready';
    await nextLook(channel, signal);
  }
}

function nextLook(channel: ChannelLike, signal: AbortSignal): Promise<void> {
  return new Promise((wake) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const listening = listensForDrain(channel) ? channel : null;
    const done = () => {
      signal.removeEventListener('abort', done);
      if (timer !== null) clearTimeout(timer);
      listening?.removeEventListener('bufferedamountlow', done);
      listening?.removeEventListener('close', done);
      wake();
    };
    signal.addEventListener('abort', done);
    if (listening) {
      listening.bufferedAmountLowThreshold = clipboardSendBufferBytes;
      listening.addEventListener('bufferedamountlow', done);
      listening.addEventListener('close', done);
    } else {
      timer = setTimeout(done, sendRoomPollMs);
    }
  });
}

export type ClipboardSendResult =
  | { status: 'sent' }
  // A newer copy started, or the sender was told to stop.
  | { status: 'cancelled' }
  // Over this side's own limit: nothing was sent. Or the channel closed or failed on the
  // way. Either in words for the user.
  | { status: 'too-large' | 'failed'; text: string };

// Sends contents in chunks, one transfer at a time: a new one cancels the one still going,
// as the receiver drops an unfinished transfer for a newer one too.
export class ClipboardSender {
  private lastId = 0;
  private running: AbortController | null = null;

  async send(channel: ChannelLike, content: ClipboardContent, limit: number): Promise<ClipboardSendResult> {
    this.cancel();
    const size = content.bytes.length;
    if (size > limit) return { status: 'too-large', text: clipboardTexts.tooLargeToSend(size, limit) };
    const transfer = new AbortController();
    this.running = transfer;
    this.lastId = (this.lastId % maxTransferId) + 1;
    try {
      for (const message of clipboardChunkMessages(this.lastId, content)) {
        const room = await waitForSendRoom(channel, transfer.signal);
        if (room === 'cancelled') return { status: 'cancelled' };
        if (room === 'closed') return { status: 'failed', text: clipboardTexts.notSent(clipboardTexts.channelClosed) };
        channel.send(message);
      }
      return { status: 'sent' };
    } catch (error) {
      return { status: 'failed', text: clipboardTexts.notSent(errorText(error)) };
    } finally {
      if (this.running === transfer) this.running = null;
    }
  }

  cancel(): void {
    this.running?.abort();
    this.running = null;
  }
}
