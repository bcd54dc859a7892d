import { describe, expect, it } from 'vitest';
import { decodeBase64, encodeBase64 } from './base64';

describe('standard base64', () => {
  it('decodes standard base64', () => {
    expect([...decodeBase64('AAEC/w==')]).toEqual([0, 1, 2, 255]);
  });

  it.each(['QQ=', 'Q===', 'not base64!', 'QQ==\n', 'A=AA', '-_8=', 7 as never])('refuses %j as base64', (text) => {
    expect(() => decodeBase64(text)).toThrow('not standard base64 with padding');
  });

  it('round-trips every byte value, and more bytes than one batch of character codes', () => {
    const bytes = new Uint8Array(24_576 + 3);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
    expect(decodeBase64(encodeBase64(bytes))).toEqual(bytes);
    expect(encodeBase64(new Uint8Array([0, 1, 2, 250, 255]))).toBe('AAEC+v8=');
  });
});
