// One side's handling of the clipboard transfer messages that reach it, the same for the
// viewer and the desktop host: chunks assembled into a whole text or picture that is handed
// on, a transfer this side cannot take answered to its sender, and the other side's refusals
// of this side's transfers put in words for the user.
import { clipboardTexts, formatClipboardSize } from './clipboardTexts';
import {
  ClipboardChunkReader,
  clipboardChunkPrefix,
  clipboardRefusedPrefix,
  describeClipboardRefusal,
  type ClipboardReadFailure,
} from './clipboardTransfer';
import { errorText } from './peer';

export interface ClipboardInboxDeps {
  // The largest content this side takes.
  limit(): number;
  // Sends a refusal back on the channel the chunks came on.
  reply(message: string): void;
  takeText(text: string): void;
  // The bytes of a PNG picture, verified against its digest but not looked into.
  takePng(png: Uint8Array): void;
  // Words for this side's user; the details go to the log.
  tell(text: string): void;
  log(text: string): void;
}

function failureText(failure: ClipboardReadFailure): string {
  return failure.reason === 'too-large' ? clipboardTexts.receivedTooLarge(failure.size, failure.limit) : clipboardTexts.receivedCorrupt;
}

export class ClipboardInbox {
  private readonly reader: ClipboardChunkReader;

  constructor(private readonly deps: ClipboardInboxDeps) {
    this.reader = new ClipboardChunkReader(() => deps.limit());
  }

  // True when the text was a clipboard transfer message, whatever became of it.
  receive(text: string): boolean {
    if (text.startsWith(clipboardChunkPrefix)) {
      this.receiveChunk(text.slice(clipboardChunkPrefix.length));
      return true;
    }
    if (text.startsWith(clipboardRefusedPrefix)) {
      this.receiveRefusal(text.slice(clipboardRefusedPrefix.length));
      return true;
    }
    return false;
  }

  // The session ended: a transfer half received is dropped.
  reset(): void {
    this.reader.reset();
  }

  private receiveChunk(body: string): void {
    const { complete, reply, failure, abandoned } = this.reader.accept(body);
    if (abandoned) this.deps.log(`Pano aktarımı ${abandoned} yarıda kaldı: daha yeni bir kopya geliyor`);
    if (reply) this.deps.reply(reply);
    if (failure) {
      this.deps.log(`Pano aktarımı ${failure.id || '?'} bırakıldı: ${failure.detail}`);
      this.deps.tell(failureText(failure));
    }
    if (complete?.type === 'text/plain') this.deps.takeText(complete.text);
    else if (complete) {
      this.deps.log(`${clipboardTexts.imageReceived} (${formatClipboardSize(complete.bytes.length)})`);
      this.deps.takePng(complete.bytes);
    }
  }

  private receiveRefusal(body: string): void {
    try {
      this.deps.tell(describeClipboardRefusal(body));
    } catch (error) {
      this.deps.log(`Pano reddi okunamadı: ${errorText(error)}`);
      this.deps.tell(clipboardTexts.refusalUnreadable);
    }
  }
}
