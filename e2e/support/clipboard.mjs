// The CLIPBOARD selection of a test display, through xclip: what another program on that
// desktop copies and what it would paste.
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { deflateSync } from 'node:zlib';

// Large enough for the biggest content a session may carry.
const maxOutput = 64 * 1024 * 1024;

// Copies `data` (text or bytes) as `type`. xclip leaves a child behind that serves it until
// another program copies; the promise ends when xclip has taken the selection.
export function copyOn(display, data, { type } = {}) {
  return new Promise((resolveCopy, reject) => {
    const args = ['-selection', 'clipboard', '-i', ...(type ? ['-t', type] : [])];
    const child = spawn('xclip', args, { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'] });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolveCopy() : reject(new Error(`xclip exited with ${code}`))));
    child.stdin.end(data);
  });
}

// What a paste would give: text, or bytes with a `type`; '' (or empty bytes) when the
// clipboard holds nothing of that kind.
export function pasteOn(display, { type } = {}) {
  const args = ['-selection', 'clipboard', '-o', ...(type ? ['-t', type] : [])];
  return new Promise((resolvePaste) => {
    execFile('xclip', args, { env: { ...process.env, DISPLAY: display }, timeout: 10_000, maxBuffer: maxOutput, encoding: type ? 'buffer' : 'utf8' }, (error, stdout) =>
      resolvePaste(error ? (type ? Buffer.alloc(0) : '') : stdout),
    );
  });
}

export const digestOf = (data) => createHash('sha256').update(data).digest('hex');

// A text of about `bytes` UTF-8 bytes with Turkish letters, different for each `seed`.
export function longText(bytes, seed) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = `${seed} satır ${i}: ğüşıöç ĞÜŞİÖÇ\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  return lines.join('');
}

// The part messages a peer sends for a large clipboard content, made here independently of
// the program's own writer so that the test holds both ends to the same format.
export function clipboardParts(id, type, data, partBytes = 24 * 1024) {
  const bytes = Buffer.from(data);
  const header = { id, type, size: bytes.length, sha256: digestOf(bytes) };
  const parts = [];
  for (let offset = 0; offset < bytes.length; offset += partBytes) {
    const data64 = bytes.subarray(offset, offset + partBytes).toString('base64');
    parts.push(`clipboard-part:${JSON.stringify({ ...header, offset, data: data64 })}`);
  }
  return parts;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A real PNG file of noise (so it does not compress below several transfer pieces),
// different for each `seed`.
export function noisePng(width, height, seed) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, no filter choice, no interlace
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let state = seed >>> 0 || 1;
  for (let i = 0; i < rows.length; i++) {
    if (i % (width * 3 + 1) === 0) continue; // filter byte 0
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    rows[i] = state & 0xff;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}
