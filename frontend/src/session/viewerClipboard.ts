// The viewer's clipboard kept in step with the host's, both ways. Like a desktop clipboard it
// holds a text or a PNG picture, never both, so what was last exchanged is one of the two:
// a copy goes to the host only when it differs from that, whichever way it went, so that a
// content from the host is never sent back, while a picture copied again after a text is new
// to the host. A short text goes as its single input message, which older hosts understand;
// a longer text and every picture go as a chunked transfer.
import {
  ClipboardSender,
  clipboardDigest,
  clipboardPngType,
  clipboardTextType,
  singleClipboardMessage,
  type ClipboardContent,
} from './clipboardTransfer';
import { errorText, type ChannelLike } from './peer';

// The viewer's system clipboard.
export interface ClipboardAccess {
  readClipboard(): Promise<string>;
  writeClipboard(text: string): Promise<void>;
  // The PNG bytes of the picture on the clipboard; null when it holds none.
  readClipboardPng(): Promise<Uint8Array | null>;
  writeClipboardPng(png: Uint8Array): Promise<void>;
}

export interface ViewerClipboardDeps extends ClipboardAccess {
  // The channel transfers go on, chunk by chunk as its buffer drains.
  channel(): ChannelLike | null;
  // The largest content this side sends.
  clipboardLimit(): number;
  // Words for the user (a content that was not sent).
  tell(text: string): void;
  log(text: string): void;
  // While the viewer only watches, nothing of its clipboard leaves.
  onlyWatching(): boolean;
  // Input may reach the host now.
  canSendInput(): boolean;
  // The input message that carries a whole text, and sending it as input.
  textInput(text: string): string;
  sendInput(message: string): void;
}

// A clipboard content as one value to compare: a text by itself, a picture by its digest,
// each under its type so that neither is ever taken for the other.
const textMark = (text: string) => `${clipboardTextType}:${text}`;
const pngMark = (png: Uint8Array) => `${clipboardPngType}:${clipboardDigest(png)}`;

export class ViewerClipboard {
  // What the clipboard held when it was last exchanged with the host, either way; '' before
  // the first, and after a copy that did not get through and goes again with the next sync.
  private lastExchanged = '';
  private readonly sender = new ClipboardSender();
  // Settles when the content last exchanged has gone, all of its chunks included.
  private sent: Promise<void> = Promise.resolve();

  constructor(private readonly deps: ViewerClipboardDeps) {}

  // The picture is looked for only when the clipboard holds no text. While only watching the
  // copy is not taken as sent, so it goes once watching ends. The call ends when the content
  // has gone, its last chunk included (also for a call that finds the same content still
  // going): a paste waiting behind it reaches the host after the whole content.
  async syncToHost(): Promise<void> {
    if (this.deps.onlyWatching()) return;
    const text = await this.readText();
    if (text === null) return;
    if (text) return this.offer(textMark(text), (mark) => this.sendText(text, mark));
    const png = await this.readPng();
    // No bytes are no picture: a transfer of nothing is one no receiver takes.
    if (!png || png.length === 0) return;
    return this.offer(pngMark(png), (mark) => this.sendInChunks({ type: clipboardPngType, bytes: png }, mark));
  }

  // Remembered first, so the next sync does not send it back.
  receiveText(text: string): Promise<void> {
    return this.take(textMark(text), () => this.deps.writeClipboard(text));
  }

  receivePng(png: Uint8Array): Promise<void> {
    return this.take(pngMark(png), () => this.deps.writeClipboardPng(png));
  }

  // A transfer still going stops: watching started, or the session ended.
  cancel(): void {
    this.sender.cancel();
  }

  // Null when the clipboard could not be read: the next sync tries again.
  private async readText(): Promise<string | null> {
    try {
      return await this.deps.readClipboard();
    } catch {
      return null;
    }
  }

  private async readPng(): Promise<Uint8Array | null> {
    try {
      return await this.deps.readClipboardPng();
    } catch (error) {
      this.deps.log(`Pano resmi okunamadı: ${errorText(error)}`);
      return null;
    }
  }

  // `send` settles when the content has gone.
  private offer(mark: string, send: (mark: string) => Promise<void>): Promise<void> {
    if (this.deps.onlyWatching()) return Promise.resolve();
    if (mark === this.lastExchanged) return this.sent;
    // An older content still going in chunks would land after this newer one.
    this.sender.cancel();
    this.lastExchanged = mark;
    this.sent = send(mark);
    return this.sent;
  }

  private sendText(text: string, mark: string): Promise<void> {
    const single = singleClipboardMessage(text, (whole) => this.deps.textInput(whole));
    if (single === null) return this.sendInChunks({ type: clipboardTextType, bytes: new TextEncoder().encode(text) }, mark);
    this.deps.sendInput(single);
    return Promise.resolve();
  }

  private async sendInChunks(content: ClipboardContent, mark: string): Promise<void> {
    const channel = this.deps.channel();
    if (!channel || !this.deps.canSendInput()) return;
    const result = await this.sender.send(channel, content, this.deps.clipboardLimit());
    if (result.status === 'sent') return;
    // Told once for each copy that is too large; a copy that did not get through (the
    // channel closed, watching started, the session ended) goes again with the next sync.
    if (result.status !== 'too-large' && this.lastExchanged === mark) this.lastExchanged = '';
    if (result.status !== 'cancelled') this.deps.tell(result.text);
  }

  private async take(mark: string, write: () => Promise<void>): Promise<void> {
    this.lastExchanged = mark;
    try {
      await write();
    } catch (error) {
      this.deps.log(`Clipboard set hatası: ${errorText(error)}`);
    }
  }
}
