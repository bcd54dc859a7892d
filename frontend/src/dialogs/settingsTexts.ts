// The settings dialog's texts that differ between the two layouts.
import type { Theme } from '../shell/theme';

export interface SettingsTexts {
  audioHeading: string;
  sourceLabel: string;
  outputLabel: string;
  inputLabel: string;
  themeHeading: string;
  futuristicDescription: string;
  corporateDescription: string;
}

export const settingsTexts: Record<Theme, SettingsTexts> = {
  futuristic: {
    audioHeading: 'Ses Ayarları',
    sourceLabel: 'Ses Aktarım Kaynağı',
    outputLabel: 'Sistem Ses Cihazı (Output)',
    inputLabel: 'Mikrofon Cihazı (Input)',
    themeHeading: 'Tema Ayarları',
    futuristicDescription: 'Karanlık, neon temalı modern görünüm.',
    corporateDescription: 'Hazır bileşen stiliyle sade, kurumsal görünüm.',
  },
  corporate: {
    audioHeading: 'Ses Ayarları',
    sourceLabel: 'Kaynak',
    outputLabel: 'Çıkış Cihazı (Output)',
    inputLabel: 'Mikrofon (Input)',
    themeHeading: 'Tema Seçimi',
    futuristicDescription: 'Karanlık neon görünüm',
    corporateDescription: 'Sade kurumsal görünüm',
  },
};

export const settingsTabs = [
  { id: 'audio', label: 'Ses' },
  { id: 'theme', label: 'Tema' },
  { id: 'security', label: 'Şifre' },
  { id: 'updates', label: 'Güncelleme' },
] as const;

export type SettingsTab = (typeof settingsTabs)[number]['id'];

// A device picker may only be used when sound is on and the source is its own.
export function devicePickerEnabled(disabled: boolean, source: string, picker: 'input' | 'output'): boolean {
  if (disabled) return false;
  return source === picker;
}
