// F11 and Alt+Enter would switch the browser window to full screen. They are stopped in
// the capture phase of the window, before any other handler sees them.

export interface KeyLike {
  key: string;
  code?: string;
  altKey: boolean;
}

export function isFullScreenShortcut(event: KeyLike): boolean {
  if (event.key === 'F11' || event.code === 'F11') return true;
  return event.altKey && (event.key === 'Enter' || event.code === 'Enter' || event.code === 'NumpadEnter');
}

// Installs the suppression on a window; the returned function removes it.
export function suppressFullScreenKeys(target: Window): () => void {
  const stop = (event: KeyboardEvent) => {
    if (!isFullScreenShortcut(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  target.addEventListener('keydown', stop, { capture: true });
  target.addEventListener('keyup', stop, { capture: true });
  return () => {
    target.removeEventListener('keydown', stop, { capture: true });
    target.removeEventListener('keyup', stop, { capture: true });
  };
}
