import { describe, expect, it } from 'vitest';
import { formatConnectionTime, statusClass, statusLabel } from './status';

describe('status line', () => {
  it.each([
    [{ myId: 'ABCD2345', status: 'idle' }, 'Bağlantı için hazır.', 'connected'],
    [{ myId: '', status: 'idle' }, 'Sunucu bekleniyor.', ''],
    [{ myId: 'A', status: 'connecting', peerId: 'XY12AB34' }, 'XY12AB34 ile bağlantı kuruluyor...', 'connecting'],
    [{ myId: 'A', status: 'connected', peerId: 'XY12AB34' }, 'XY12AB34 ile bağlı', 'connected'],
    [{ myId: 'A', status: 'error', error: "'X' ID'li kullanici bulunamadi." }, "'X' ID'li kullanici bulunamadi.", 'error'],
    [{ myId: 'A', status: 'error' }, 'Hata', 'error'],
    [{ myId: '', status: 'offline' }, '', ''],
  ])('%o', (state, label, cls) => {
    const full = { connected: false, ...state };
    expect(statusLabel(full)).toBe(label);
    expect(statusClass(full)).toBe(cls);
  });
});

describe('connection times', () => {
  it('shows day, month, year, hours and minutes, or the stored text', () => {
    const local = new Date(2025, 2, 5, 14, 7).toISOString();
    expect(formatConnectionTime(local)).toBe('05.03.2025 14:07');
    expect(formatConnectionTime('')).toBe('Henuz bağlanmadı');
    expect(formatConnectionTime('dün')).toBe('dün');
  });
});
