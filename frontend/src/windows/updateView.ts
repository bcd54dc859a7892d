// What the update window shows for the state of its check and of a started update.
import type { UpdateInfo } from '../bridge/types';

export interface UpdateCheck {
  info: UpdateInfo | null;
  error: string;
  starting: boolean;
}

export interface UpdateView {
  state: 'checking' | 'required' | 'error' | 'current';
  title: string;
  message: string;
  button: string;
  buttonDisabled: boolean;
  // A failed start, shown under the message while the update can be tried again.
  startError: string;
}

export const updateCloseDelayMs = 1200;

export function updateView(check: UpdateCheck, updateActive: boolean): UpdateView {
  const { info, error, starting } = check;
  if (!info && !error) {
    return {
      state: 'checking',
      title: 'Guncelleme kontrol ediliyor',
      message: 'Sunucudan surum bilgisi aliniyor...',
      button: 'Kapat',
      buttonDisabled: true,
      startError: '',
    };
  }
  if (info?.required) {
    return {
      state: 'required',
      title: 'Yeni surum hazir',
      message: `${info.localVersion || '-'} -> ${info.remoteVersion || '-'}`,
      button: starting ? 'Baslatiliyor...' : 'Guncelle',
      buttonDisabled: starting || updateActive,
      startError: error,
    };
  }
  if (error) {
    return {
      state: 'error',
      title: 'Kontrol tamamlanamadi',
      message: error,
      button: 'Kapat',
      buttonDisabled: updateActive,
      startError: '',
    };
  }
  return {
    state: 'current',
    title: 'Servis guncel',
    message: `Surum ${info?.localVersion ?? ''} kullaniliyor.`,
    button: 'Kapat',
    buttonDisabled: updateActive,
    startError: '',
  };
}

// The window closes by itself only when the check found nothing to do.
export function closesByItself(check: UpdateCheck): boolean {
  return check.info !== null && !check.info.required && !check.error;
}
