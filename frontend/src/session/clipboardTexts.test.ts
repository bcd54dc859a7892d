import { describe, expect, it } from 'vitest';
import { formatClipboardSize } from './clipboardTexts';

describe('clipboard sizes for people', () => {
  it.each([
    [12 * 1024 * 1024, '12,0 MB'],
    [8 * 1024 * 1024, '8,0 MB'],
    [1_572_864, '1,5 MB'],
    [1024 * 1024 - 1, '1023 KB'],
    [524_288, '512 KB'],
    [1024, '1 KB'],
    [900, '900 bayt'],
  ])('%i bytes are %s', (bytes, text) => {
    expect(formatClipboardSize(bytes)).toBe(text);
  });
});
