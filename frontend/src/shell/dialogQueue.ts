// The page's modal dialogs, one at a time in the order asked: the backend's message
// dialogs and the page's own messages and questions. DialogHost shows the first.
import type { MessageDialogOptions } from '../bridge/types';

export const okButton = 'Tamam';
export const cancelButton = 'İptal';

export interface DialogRequest extends MessageDialogOptions {
  // With a text field, prefilled with this text.
  field?: string;
}

export interface DialogAnswer {
  button: string;
  text: string;
}

interface Waiting {
  id: number;
  request: DialogRequest;
  answer(choice: DialogAnswer): void;
}

export class DialogQueue {
  private waiting: Waiting[] = [];
  private nextId = 1;
  private version = 0;
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  get current(): { id: number; request: DialogRequest } | null {
    return this.waiting[0] ?? null;
  }

  ask(request: DialogRequest): Promise<DialogAnswer> {
    return new Promise((resolve) => {
      this.waiting.push({ id: this.nextId++, request, answer: resolve });
      this.changed();
    });
  }

  // Answers the dialog shown first; the next one follows.
  choose(button: string, text = ''): void {
    const first = this.waiting.shift();
    if (!first) return;
    first.answer({ button, text });
    this.changed();
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }
}

// The page's one queue.
export const pageDialogs = new DialogQueue();

// A message with one "Tamam" button; resolves when it is closed.
export async function showMessage(title: string, message: string, type: DialogRequest['type'] = 'info', dialogs = pageDialogs): Promise<void> {
  await dialogs.ask({ type, title, message, buttons: [okButton], defaultButton: okButton, cancelButton: okButton });
}

// A question answered with a text: the text, or null when cancelled.
export async function askText(title: string, message: string, initial: string, confirm: string, dialogs = pageDialogs): Promise<string | null> {
  const answer = await dialogs.ask({
    type: 'question',
    title,
    message,
    buttons: [confirm, cancelButton],
    defaultButton: confirm,
    cancelButton,
    field: initial,
  });
  return answer.button === confirm ? answer.text : null;
}
