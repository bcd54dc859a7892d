// Offers to install a copy that runs without being installed.
import { showMessage } from '../shell/dialogQueue';
import type { ShellModel } from '../shell/shellModel';

export function PortableBanner({ shell }: { shell: ShellModel }) {
  if (!shell.portable) return null;
  return (
    <div className="info-banner" data-banner="portable">
      <span>Şuanda portable sürümdesiniz. Kurulum yapmak ister misiniz?</span>
      <button
        className="button small"
        disabled={shell.installing}
        onClick={() => void shell.startInstallation((text) => void showMessage('Kurulum', text, 'error'))}
      >
        {shell.installing ? 'İndiriliyor...' : 'Kurulum Yap'}
      </button>
    </div>
  );
}
