// What the viewer is told about its connection request: while it waits for the host, and
// why a request ended without a session.

export const viewerTexts = {
  waitingForHost: 'Karşı tarafın bağlantı isteğinizi onaylaması bekleniyor...',
  noticeTitle: 'Bağlantı kurulamadı',
  ownCode: 'Kendi cihaz kodunuza bağlanamazsınız. Bağlanmak istediğiniz cihazın kodunu girin.',
  refused: 'Karşı taraf bağlantı isteğinizi reddetti.',
  noAnswer: 'Karşı taraf 30 saniye içinde yanıt vermedi. Bağlantı isteği zaman aşımına uğradı.',
  notConnected: 'Bağlantı 30 saniye içinde kurulamadı. Lütfen tekrar deneyin.',
} as const;
