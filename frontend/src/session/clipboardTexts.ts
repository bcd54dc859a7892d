// What the user is told about a clipboard content that did not reach the other side, or that
// the other side's content did not reach this one, with sizes written the Turkish way.

const kib = 1024;
const mib = 1024 * 1024;

// "12,0 MB", "512 KB", "900 bayt": the same words the program writes in its log.
export function formatClipboardSize(bytes: number): string {
  if (bytes >= mib) return `${(bytes / mib).toFixed(1).replace('.', ',')} MB`;
  if (bytes >= kib) return `${Math.floor(bytes / kib)} KB`;
  return `${bytes} bayt`;
}

export const clipboardTexts = {
  noticeTitle: 'Pano aktarılamadı',
  // This side's own limit: the content never leaves.
  tooLargeToSend: (size: number, limit: number) =>
    `Pano içeriği çok büyük: ${formatClipboardSize(size)} (sınır ${formatClipboardSize(limit)}); gönderilmedi`,
  // The other side's answers to this side's transfer.
  refusedTooLarge: (size: number, limit: number) =>
    `Pano içeriği gönderilmedi: ${formatClipboardSize(size)}, karşı tarafın sınırı ${formatClipboardSize(limit)}`,
  refusedCorrupt: 'Pano içeriği bozuk ulaştı, gönderilmedi',
  refusalUnreadable: 'Pano içeriği gönderilmedi: karşı tarafın yanıtı okunamadı',
  notSent: (why: string) => `Pano içeriği gönderilemedi: ${why}`,
  channelClosed: 'bağlantı kanalı kapandı',
  // The other side's transfer, as this side received it.
  receivedTooLarge: (size: number, limit: number) =>
    `Karşı taraftan gelen pano içeriği alınmadı: ${formatClipboardSize(size)} (sınır ${formatClipboardSize(limit)})`,
  receivedCorrupt: 'Karşı taraftan gelen pano içeriği bozuk ulaştı, alınmadı',
  imageReceived: 'Pano resmi alındı',
} as const;
