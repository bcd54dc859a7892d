// Covers the window while an update is prepared or has been handed over.
import type { UpdateStatusPayload } from '../bridge/types';

export function updateOverlayTitle(status: UpdateStatusPayload): string {
  return status.error ? 'Guncelleme Baslatilamadi' : 'Guncelleme Suruyor';
}

export function UpdateOverlay({ status }: { status: UpdateStatusPayload }) {
  if (!status.active) return null;
  return (
    <div className="update-overlay" role="alertdialog" aria-modal="true" aria-labelledby="update-overlay-title">
      <div className="card update-card">
        <div className="spinner" aria-hidden="true" />
        <h2 id="update-overlay-title">{updateOverlayTitle(status)}</h2>
        <p>{status.message || 'Lutfen bekleyin...'}</p>
      </div>
    </div>
  );
}
