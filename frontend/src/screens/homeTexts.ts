// The home screen's texts in its two layouts. Both layouts share the cards and their
// actions; only these texts and a few buttons drawn as icons differ.
import type { Theme } from '../shell/theme';

export interface HomeTexts {
  deviceSubtitle: string;
  deviceBadge: string;
  unknownCode: string;
  codeNote: string;
  noCodeNote: string;
  connectSubtitle: string;
  noRecent: string;
  noSaved: string;
  lastConnection: (time: string) => string;
  // Corporate cards use icon buttons for saving a recent device and deleting a saved one.
  iconButtons: boolean;
}

export const homeTexts: Record<Theme, HomeTexts> = {
  futuristic: {
    deviceSubtitle: 'Bağlantı için hazır',
    deviceBadge: 'AKTİF',
    unknownCode: '........',
    codeNote: 'Bu sabit kod cihazınıza özeldir.',
    noCodeNote: 'Uzak cihaz sunucusuna bağlaniyor...',
    connectSubtitle: 'Erişim kodu girin',
    noRecent: 'Henuz bağlantı geçmişi yok.',
    noSaved: 'Henuz kayıtlı cihaz yok.',
    lastConnection: (time) => `Son bağlantı ${time}`,
    iconButtons: false,
  },
  corporate: {
    deviceSubtitle: 'Uzak bağlantı almaya hazır',
    deviceBadge: 'Aktif',
    unknownCode: '········',
    codeNote: 'Bu kod cihazınıza özeldir ve güvenlidir.',
    noCodeNote: 'Bağlantı sunucusu bekleniyor...',
    connectSubtitle: 'Bağlanmak istediğiniz cihazın kodunu girin',
    noRecent: 'Henüz bağlantı geçmişi bulunmuyor.',
    noSaved: 'Henüz kayıtlı cihaz bulunmuyor.',
    lastConnection: (time) => `Son bağlantı: ${time}`,
    iconButtons: true,
  },
};
