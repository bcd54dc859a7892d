// The page says it is Turkish and asks the browser not to translate it: a browser that
// translated it would rename controls and cover the status pill with its offer.
import { describe, expect, it } from 'vitest';
import pageText from '../index.html?raw';

const page = new DOMParser().parseFromString(pageText, 'text/html');

describe('the page language', () => {
  it('is Turkish, not to be translated', () => {
    expect(page.documentElement.lang).toBe('tr');
    expect(page.documentElement.getAttribute('translate')).toBe('no');
    expect(page.querySelector('meta[name="google"]')?.getAttribute('content')).toBe('notranslate');
  });
});
