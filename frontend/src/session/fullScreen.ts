// Full screen for the viewer area, from a button because F11 stays with the page. While
// full screen the keyboard is locked when the browser allows it, so Alt+Tab, Super and
// Escape go to the host instead of this computer. A refusal is written to the session
// log; none of this throws.
import { errorText } from './peer';

export interface FullScreenTarget {
  requestFullscreen?(): Promise<void>;
}

export interface FullScreenDocument {
  readonly fullscreenElement: unknown;
  exitFullscreen?(): Promise<void>;
  addEventListener(type: 'fullscreenchange', listener: () => void): void;
  removeEventListener(type: 'fullscreenchange', listener: () => void): void;
}

// The Keyboard Lock API, which not every browser has.
export interface KeyboardLock {
  lock?(): Promise<void>;
  unlock?(): void;
}

export class FullScreenSwitch {
  private locked = false;

  constructor(
    private readonly target: FullScreenTarget,
    private readonly doc: FullScreenDocument,
    private readonly keyboard: KeyboardLock | undefined,
    private readonly log: (text: string) => void,
  ) {}

  get active(): boolean {
    return this.doc.fullscreenElement === this.target;
  }

  async toggle(): Promise<void> {
    if (this.active) return this.exit();
    if (typeof this.target.requestFullscreen !== 'function') {
      this.log('Tam ekran bu tarayıcıda desteklenmiyor');
      return;
    }
    try {
      await this.target.requestFullscreen();
    } catch (error) {
      this.log(`Tam ekran açılamadı: ${errorText(error)}`);
    }
  }

  private async exit(): Promise<void> {
    try {
      await this.doc.exitFullscreen?.();
    } catch (error) {
      this.log(`Tam ekrandan çıkılamadı: ${errorText(error)}`);
    }
  }

  // Follows the document's full screen state, whoever changed it (the button, Escape, the
  // browser), and locks or unlocks the keyboard with it. Returns the way to stop.
  watch(onChange: (active: boolean) => void): () => void {
    const changed = () => {
      const active = this.active;
      if (active) void this.lockKeyboard();
      else this.unlockKeyboard();
      onChange(active);
    };
    this.doc.addEventListener('fullscreenchange', changed);
    return () => {
      this.doc.removeEventListener('fullscreenchange', changed);
      this.unlockKeyboard();
    };
  }

  private async lockKeyboard(): Promise<void> {
    if (typeof this.keyboard?.lock !== 'function') {
      this.log('Klavye kilidi desteklenmiyor: Alt+Tab, Super ve Escape bu bilgisayarda kalır');
      return;
    }
    try {
      await this.keyboard.lock();
      // Full screen may have ended while the lock was on its way.
      if (this.active) this.locked = true;
      else this.keyboard.unlock?.();
    } catch (error) {
      this.log(`Klavye kilidi alınamadı: ${errorText(error)}`);
    }
  }

  private unlockKeyboard(): void {
    if (!this.locked) return;
    this.locked = false;
    try {
      this.keyboard?.unlock?.();
    } catch (error) {
      this.log(`Klavye kilidi bırakılamadı: ${errorText(error)}`);
    }
  }
}
