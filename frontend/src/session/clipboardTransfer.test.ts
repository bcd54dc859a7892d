import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeBase64 } from './base64';
import {
  ClipboardChunkReader,
  clipboardChunkMessages,
  clipboardChunkPrefix,
  ClipboardSender,
  describeClipboardRefusal,
  singleClipboardMessage,
  type ClipboardContent,
  type ClipboardReadFailure,
  type ReceivedClipboard,
} from './clipboardTransfer';
import { FakeChannel, settle } from './testDoubles';

const MiB = 1024 * 1024;
const limit = 8 * MiB;
const utf8 = (text: string) => new TextEncoder().encode(text);
const textContent = (text: string): ClipboardContent => ({ type: 'text/plain', bytes: utf8(text) });

// 60,001 bytes: two full chunks and a short one, the first boundary inside a two-byte "ğ".
const TEXT = 'a' + 'ğ'.repeat(30_000);
const OTHER = 'daha yeni kopya';

type Chunk = { id: number; type: string; size: number; sha256: string; offset: number; data: string | undefined };

function chunksOf(content: ClipboardContent, id = 7): Chunk[] {
  return [...clipboardChunkMessages(id, content)].map((message) => JSON.parse(message.slice(clipboardChunkPrefix.length)));
}

const [c0, c1, c2] = chunksOf(textContent(TEXT));
const corrupt = (id: number) => `clipboard-refused:{"id":${id},"reason":"corrupt"}`;

function feed(bodies: string[], readerLimit = limit) {
  const reader = new ClipboardChunkReader(() => readerLimit);
  const delivered: ReceivedClipboard[] = [];
  const replies: string[] = [];
  const failures: ClipboardReadFailure[] = [];
  const abandoned: number[] = [];
  for (const body of bodies) {
    const outcome = reader.accept(body);
    if (outcome.complete) delivered.push(outcome.complete);
    if (outcome.reply) replies.push(outcome.reply);
    if (outcome.failure) failures.push(outcome.failure);
    if (outcome.abandoned) abandoned.push(outcome.abandoned);
  }
  return { delivered, replies, failures, abandoned };
}

describe('chunk messages', () => {
  it('cut a content into chunks of 24,576 bytes that repeat the header and each fit in 64 KiB', () => {
    const content = textContent(TEXT);
    const messages = [...clipboardChunkMessages(2_147_483_647, content)];
    expect(messages.every((message) => message.startsWith('clipboard-part:{"id":2147483647,"type":"text/plain"'))).toBe(true);
    expect(Math.max(...messages.map((message) => utf8(message).length))).toBeLessThanOrEqual(65_536);
    const chunks = chunksOf(content);
    expect(chunks.map(({ offset, data }) => [offset, atob(data!).length])).toEqual([
      [0, 24_576],
      [24_576, 24_576],
      [49_152, 10_849],
    ]);
    const digest = bytesToHex(sha256(content.bytes));
    expect(chunks.every((chunk) => chunk.size === 60_001 && chunk.sha256 === digest)).toBe(true);
  });

  it.each([
    ['ASCII, exactly 60,000 bytes as a message', 'x'.repeat(60_000 - 'input:'.length), true],
    ['ASCII, one byte over', 'x'.repeat(60_001 - 'input:'.length), false],
    ['two-byte letters under 60,000 characters but over 60,000 bytes', 'ş'.repeat(30_001), false],
    ['two-byte letters within 60,000 bytes', 'ş'.repeat(29_990), true],
    ['a text longer than the bound, never built into a message', 'x'.repeat(MiB), false],
  ])('one message or chunks: %s', (_name, text, single) => {
    const build = vi.fn((whole: string) => `input:${whole}`);
    expect(singleClipboardMessage(text, build) !== null).toBe(single);
    if (text.length > 60_000) expect(build).not.toHaveBeenCalled();
  });
});

describe('reading chunks', () => {
  const body = (chunk: Partial<Chunk>) => JSON.stringify(chunk);
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 1, 2]);
  const [d0] = chunksOf(textContent(OTHER), 8);
  const oversized = new Uint8Array(24_577);
  const [wrongUtf8] = chunksOf({ type: 'text/plain', bytes: new Uint8Array([0x41, 0xff, 0xfe]) });
  const [picture] = chunksOf({ type: 'image/png', bytes: png });

  it.each<[string, Partial<Chunk>[] | string[], { text?: string; picture?: Uint8Array; replies?: string[]; detail?: RegExp; abandoned?: number[] }]>([
    ['a whole transfer, a letter cut between chunks', [c0, c1, c2], { text: TEXT }],
    ['a transfer cut short', [c0, c1], {}],
    ['chunks out of order', [c0, c2, c1], { replies: [corrupt(7)], detail: /offset 49152, expected 24576: reordered or missing part/ }],
    ['a chunk twice', [c0, c0, c1, c2], { replies: [corrupt(7)], detail: /offset 0, expected 24576/ }],
    ['chunks beyond the announced size', [c0, c1, c2].map((c) => ({ ...c, size: 49_200 })), { replies: [corrupt(7)], detail: /of 10849 bytes at offset 49152 of 49200/ }],
    [
      'a chunk of more than 24,576 bytes',
      [{ ...c0, size: oversized.length, sha256: bytesToHex(sha256(oversized)), data: encodeBase64(oversized) }],
      { replies: [corrupt(7)], detail: /of 24577 bytes/ },
    ],
    ['a later chunk of another type', [c0, { ...c1, type: 'image/png' }], { replies: [corrupt(7)], detail: /header differs/ }],
    ['a later chunk of another size', [c0, { ...c1, size: 60_002 }], { replies: [corrupt(7)], detail: /header differs/ }],
    ['a later chunk with another digest', [c0, { ...c1, sha256: 'ab'.repeat(32) }], { replies: [corrupt(7)], detail: /header differs/ }],
    ['a digest the content does not match', [c0, c1, c2].map((c) => ({ ...c, sha256: 'ab'.repeat(32) })), { replies: [corrupt(7)], detail: /does not match its digest/ }],
    ['data that is not base64', [c0, { ...c1, data: c1.data!.slice(1) }], { replies: [corrupt(7)], detail: /not standard base64/ }],
    ['an unknown type', [{ ...c0, type: 'text/html' }], { replies: [corrupt(7)], detail: /unknown type "text\/html"/ }],
    ['a missing field', [{ ...c0, data: undefined }], { replies: [corrupt(7)], detail: /missing field/ }],
    ['a digest that is not 64 lower-case hex digits', [{ ...c0, sha256: c0.sha256.toUpperCase() }], { replies: [corrupt(7)], detail: /invalid size or digest/ }],
    ['a text that is not UTF-8', [wrongUtf8], { replies: [corrupt(7)], detail: /not UTF-8/ }],
    ['a picture', [picture], { picture: png }],
    ['a newer copy abandoning an unfinished one', [c0, d0], { text: OTHER, abandoned: [7] }],
    [
      'a chunk of a transfer never started, which leaves the one being received alone',
      [c0, { ...d0, offset: 24_576 }, c1, c2],
      { text: TEXT, replies: [corrupt(8)], detail: /offset 24576 of a transfer never started: reordered or missing part/ },
    ],
    ['the rest of a refused transfer, dropped unanswered', [{ ...c0, type: 'text/html' }, c1, c2], { replies: [corrupt(7)], detail: /unknown type/ }],
    ['a message that is not JSON, with nobody to answer', ['{"id":7,'], { detail: /not JSON/ }],
    ['an id out of range', [{ ...c0, id: 2_147_483_648 }], { detail: /without a valid id/ }],
  ])('%s', (_name, chunks, expected) => {
    const out = feed(chunks.map((chunk) => (typeof chunk === 'string' ? chunk : body(chunk))));
    const delivered: ReceivedClipboard[] = [];
    if (expected.text !== undefined) delivered.push({ type: 'text/plain', text: expected.text });
    if (expected.picture) delivered.push({ type: 'image/png', bytes: expected.picture });
    expect(out.delivered).toEqual(delivered);
    expect(out.replies).toEqual(expected.replies ?? []);
    expect(out.failures.map((failure) => failure.detail)).toEqual(expected.detail ? [expect.stringMatching(expected.detail)] : []);
    expect(out.abandoned).toEqual(expected.abandoned ?? []);
  });

  it('answers a size over its limit once with both sizes, and drops the rest of that transfer', () => {
    const big = [c0, c1, c2].map((c) => body({ ...c, size: 12 * MiB }));
    const out = feed(big);
    expect(out.replies).toEqual(['clipboard-refused:{"id":7,"reason":"too-large","size":12582912,"limit":8388608}']);
    expect(out.failures).toEqual([{ id: 7, reason: 'too-large', detail: '12582912 bytes, over the limit of 8388608 bytes', size: 12 * MiB, limit }]);
    expect(describeClipboardRefusal(out.replies[0].slice('clipboard-refused:'.length))).toBe(
      'Pano içeriği gönderilmedi: 12,0 MB, karşı tarafın sınırı 8,0 MB',
    );
  });

  it('takes a content exactly as large as its limit', () => {
    expect(feed([c0, c1, c2].map((c) => body(c)), 60_001).delivered).toEqual([{ type: 'text/plain', text: TEXT }]);
    expect(feed([body(c0)], 60_000).failures[0].reason).toBe('too-large');
  });
});

describe('refusals from the other side', () => {
  it.each([
    ['{"id":7,"reason":"too-large","size":12582912,"limit":8388608}', 'Pano içeriği gönderilmedi: 12,0 MB, karşı tarafın sınırı 8,0 MB'],
    ['{"id":7,"reason":"corrupt"}', 'Pano içeriği bozuk ulaştı, gönderilmedi'],
  ])('%s is told as %j', (refusal, text) => {
    expect(describeClipboardRefusal(refusal)).toBe(text);
  });

  it.each([
    ['not JSON', '{"id":7', /not JSON/],
    ['not an object', '7', /not a JSON object/],
    ['an unknown reason', '{"id":7,"reason":"busy"}', /unknown reason "busy"/],
    ['too large without its sizes', '{"id":7,"reason":"too-large","size":"12"}', /without its sizes/],
  ])('%s is an error', (_name, refusal, error) => {
    expect(() => describeClipboardRefusal(refusal)).toThrow(error);
  });
});

// A channel whose buffer fills with what is sent and drains when the test says.
class BufferingChannel extends FakeChannel {
  constructor() {
    super();
    this.readyState = 'open';
  }
  send(data: string | ArrayBuffer | ArrayBufferView): void {
    super.send(data);
    this.bufferedAmount += typeof data === 'string' ? data.length : data.byteLength;
  }
}

// The browser's kind: it says when the buffer has drained to its threshold, and when it closes.
class DrainEventChannel extends BufferingChannel {
  bufferedAmountLowThreshold = 0;
  private readonly events = new EventTarget();
  addEventListener(type: string, listener: () => void): void {
    this.events.addEventListener(type, listener);
  }
  removeEventListener(type: string, listener: () => void): void {
    this.events.removeEventListener(type, listener);
  }
  drain(): void {
    this.bufferedAmount = 0;
    this.events.dispatchEvent(new Event('bufferedamountlow'));
  }
  closeNow(): void {
    this.readyState = 'closed';
    this.events.dispatchEvent(new Event('close'));
  }
}

// Five chunks: about 33 KB of message each, so two fill the buffer past 64 KiB.
const fiveChunks = textContent('z'.repeat(4 * 24_576 + 10));

function received(channel: FakeChannel): ReceivedClipboard[] {
  return feed(channel.texts().map((message) => message.slice(clipboardChunkPrefix.length))).delivered;
}

describe('sending chunks', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends while at most 64 KiB wait in the channel, waits while more do, and goes on as it drains', async () => {
    const channel = new BufferingChannel();
    const sending = new ClipboardSender().send(channel, fiveChunks, limit);
    await settle();
    expect(channel.sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(channel.sent).toHaveLength(2);
    channel.bufferedAmount = 65_537;
    await vi.advanceTimersByTimeAsync(10);
    expect(channel.sent).toHaveLength(2);
    channel.bufferedAmount = 65_536;
    await vi.advanceTimersByTimeAsync(10);
    expect(channel.sent).toHaveLength(3);
    channel.bufferedAmount = 0;
    await vi.advanceTimersByTimeAsync(10);
    await expect(sending).resolves.toEqual({ status: 'sent' });
    expect(received(channel)).toEqual([{ type: 'text/plain', text: 'z'.repeat(4 * 24_576 + 10) }]);
  });

  it("waits for the browser's drain event rather than looking again", async () => {
    const channel = new DrainEventChannel();
    const sending = new ClipboardSender().send(channel, fiveChunks, limit);
    await settle();
    expect(channel.sent).toHaveLength(2);
    expect(channel.bufferedAmountLowThreshold).toBe(65_536);
    expect(vi.getTimerCount()).toBe(0);
    channel.drain();
    await settle();
    expect(channel.sent).toHaveLength(4);
    channel.drain();
    await expect(sending).resolves.toEqual({ status: 'sent' });
    expect(received(channel)).toHaveLength(1);
  });

  it.each([
    ['a channel looked at again', () => new BufferingChannel(), (channel: BufferingChannel) => (channel.readyState = 'closed')],
    ['a channel that says it closed', () => new DrainEventChannel(), (channel: DrainEventChannel) => channel.closeNow()],
  ])('stops when %s closes, and says so', async (_name, make, close) => {
    const channel = make();
    const sending = new ClipboardSender().send(channel, fiveChunks, limit);
    await settle();
    close(channel as never);
    await vi.advanceTimersByTimeAsync(10);
    await expect(sending).resolves.toEqual({ status: 'failed', text: 'Pano içeriği gönderilemedi: bağlantı kanalı kapandı' });
    expect(channel.sent).toHaveLength(2);
  });

  it('cancels a transfer still going when a newer copy starts; the receiver takes only the newer', async () => {
    const channel = new DrainEventChannel();
    const sender = new ClipboardSender();
    const older = sender.send(channel, fiveChunks, limit);
    await settle();
    const newer = sender.send(channel, textContent(OTHER), limit);
    await expect(older).resolves.toEqual({ status: 'cancelled' });
    channel.drain();
    await expect(newer).resolves.toEqual({ status: 'sent' });
    expect(received(channel)).toEqual([{ type: 'text/plain', text: OTHER }]);
  });

  it('never starts a content over its own limit', async () => {
    const channel = new BufferingChannel();
    const result = await new ClipboardSender().send(channel, { type: 'text/plain', bytes: new Uint8Array(12 * MiB) }, limit);
    expect(result).toEqual({ status: 'too-large', text: 'Pano içeriği çok büyük: 12,0 MB (sınır 8,0 MB); gönderilmedi' });
    expect(channel.sent).toEqual([]);
  });

  it('reports a send the channel refuses', async () => {
    const channel = new BufferingChannel();
    channel.send = () => {
      throw new Error('send queue is full');
    };
    await expect(new ClipboardSender().send(channel, fiveChunks, limit)).resolves.toEqual({
      status: 'failed',
      text: 'Pano içeriği gönderilemedi: send queue is full',
    });
  });
});
