// The session's status as the status line, pill and footer show it, and connection
// times in the Turkish format.
import type { ConnectionState } from '../bridge/types';

export function statusLabel(state: ConnectionState): string {
  switch (state.status) {
    case 'idle':
      return state.myId ? 'Bağlantı için hazır.' : 'Sunucu bekleniyor.';
    case 'connecting':
      return `${state.peerId ?? ''} ile bağlantı kuruluyor...`;
    case 'connected':
      return `${state.peerId ?? ''} ile bağlı`;
    case 'error':
      return state.error || 'Hata';
    default:
      return '';
  }
}

export function statusClass(state: ConnectionState): string {
  if (state.status === 'connected' || state.status === 'connecting' || state.status === 'error') return state.status;
  return state.myId ? 'connected' : '';
}

const two = (n: number) => String(n).padStart(2, '0');

// "05.03.2025 14:07"; an empty time has its own text, an unreadable one is shown as stored.
export function formatConnectionTime(value: string | undefined | null): string {
  if (!value) return 'Henuz bağlanmadı';
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) return value;
  return `${two(at.getDate())}.${two(at.getMonth() + 1)}.${at.getFullYear()} ${two(at.getHours())}:${two(at.getMinutes())}`;
}
