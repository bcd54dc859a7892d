// The viewer's local input turned into remote input messages, the clipboard kept in step
// both ways (viewerClipboard.ts) and sent ahead of the key that pastes it, and the viewer's
// control messages (stream height, display, sound). A viewer that only watches sends the
// host no input at all.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

import { chordMessages, isChordName } from './keyChords';
import type { ChannelLike } from './peer';
import { ViewerClipboard, type ClipboardAccess } from './viewerClipboard';

export type RemoteInput =
  | { type: 'move'; x: number; y: number }
  | { type: 'down' | 'up'; x: number; y: number; button: string }
  | { type: 'wheel'; x: number; y: number; delta: number }
  | { type: 'keyDown' | 'keyUp'; key?: string; code?: string }
  | { type: 'clipboard'; text: string };

const inputText = (message: RemoteInput) => `input:${JSON.stringify(message)}`;

export const streamHeights = [0, 720, 480, 360, 240] as const;
const buttonNames = ['left', 'middle', 'right'];

const clamp = (value: number) => Math.min(1, Math.max(0, value));

// The pointer as fractions of the picture, which is fitted into the canvas's box with
// its aspect ratio kept and centred; null outside the picture or without a size.
export function normalizePointer(clientX: number, clientY: number, box: Box, pixels: Size): Point | null {
  if (box.width <= 0 || box.height <= 0 || pixels.width <= 0 || pixels.height <= 0) return null;
  const scale = Math.min(box.width / pixels.width, box.height / pixels.height);
  const shownWidth = pixels.width * scale;
  const shownHeight = pixels.height * scale;
  const left = box.left + (box.width - shownWidth) / 2;
  const top = box.top + (box.height - shownHeight) / 2;
  if (clientX < left || clientX > left + shownWidth || clientY < top || clientY > top + shownHeight) return null;
  return { x: clamp((clientX - left) / shownWidth), y: clamp((clientY - top) / shownHeight) };
}

export interface PointerLike {
  clientX: number;
  clientY: number;
  button?: number;
}

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  target?: unknown;
  preventDefault(): void;
}

export interface InputDeps extends ClipboardAccess {
  // Sends a text on the data channel; false when it is not open.
  sendText(text: string): boolean;
  channelOpen(): boolean;
  // The channel itself, for a clipboard content that goes in chunks as its buffer drains.
  channel(): ChannelLike | null;
  // The largest clipboard content this side sends.
  clipboardLimit(): number;
  // Words for the user (a clipboard content that was not sent).
  tell(text: string): void;
  isViewer(): boolean;
  canvasBox(): Box | null;
  canvasPixels(): Size;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setSoundMuted(muted: boolean): void;
  log(text: string): void;
  changed(): void;
}

// Inputs, text areas and editable elements keep their keys.
export function isEditableTarget(target: unknown): boolean {
  const element = target as { tagName?: string; isContentEditable?: boolean } | null;
  if (!element || typeof element !== 'object') return false;
  const tag = String(element.tagName ?? '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || element.isContentEditable === true;
}

export function heightLabel(height: number): string {
  return height === 0 ? 'Orijinal' : `${height}p`;
}

export class InputCapture {
  controlActive = false;
  readonly pressedButtons = new Set<string>();
  readonly pressedKeys = new Set<string>();
  pendingMove: Point | null = null;
  moveFrame: number | null = null;
  // The last key event waiting behind a paste, while one waits.
  private pendingPaste: Promise<void> | null = null;
  private readonly clipboard: ViewerClipboard;
  streamHeight = 0;
  selectedDisplay = 0;
  soundOn = false;
  // Only watching: no pointer, wheel, key or clipboard message leaves; the picture,
  // stream choices and sound go on.
  viewOnly = false;

  constructor(private readonly deps: InputDeps) {
    this.clipboard = new ViewerClipboard({
      readClipboard: () => deps.readClipboard(),
      writeClipboard: (text) => deps.writeClipboard(text),
      readClipboardPng: () => deps.readClipboardPng(),
      writeClipboardPng: (png) => deps.writeClipboardPng(png),
      channel: () => deps.channel(),
      clipboardLimit: () => deps.clipboardLimit(),
      tell: (text) => deps.tell(text),
      log: (text) => deps.log(text),
      onlyWatching: () => this.viewOnly,
      canSendInput: () => this.canSendInput(),
      textInput: (text) => inputText({ type: 'clipboard', text }),
      sendInput: (message) => this.sendInputText(message),
    });
  }

  sendInput(message: RemoteInput): void {
    this.sendInputText(inputText(message));
  }

  private sendInputText(text: string): void {
    if (this.canSendInput()) this.deps.sendText(text);
  }

  private canSendInput(): boolean {
    return !this.viewOnly && this.deps.channelOpen() && this.deps.isViewer();
  }

  // Local input goes to the host: control is on and the viewer is not only watching.
  private get steering(): boolean {
    return this.controlActive && !this.viewOnly;
  }

  // What is held is released on the host before watching starts, so no key or button
  // stays down there; a move waiting for its frame is dropped.
  setViewOnly(on: boolean): void {
    if (this.viewOnly === on) return;
    if (on) {
      this.releaseAllInputs();
      this.dropPendingMove();
      this.clipboard.cancel();
    }
    this.viewOnly = on;
    this.deps.changed();
  }

  private position(event: PointerLike): Point | null {
    const box = this.deps.canvasBox();
    if (!box) return null;
    return normalizePointer(event.clientX, event.clientY, box, this.deps.canvasPixels());
  }

  setControl(active: boolean): void {
    if (this.controlActive === active) return;
    this.controlActive = active;
    this.deps.changed();
    if (active) void this.syncClipboardToHost();
  }

  // A press on the viewer area: when control was off it only turns control on.
  pointerDown(event: PointerLike): void {
    if (!this.controlActive) {
      this.setControl(true);
      return;
    }
    if (this.steering) this.button(event, 'down');
  }

  pointerUp(event: PointerLike): void {
    if (this.steering) this.button(event, 'up');
  }

  private button(event: PointerLike, type: 'down' | 'up'): void {
    const button = buttonNames[event.button ?? -1];
    if (!button) return;
    const at = this.position(event);
    if (!at) return;
    if (type === 'down') this.pressedButtons.add(button);
    else this.pressedButtons.delete(button);
    this.sendInput({ type, x: at.x, y: at.y, button });
  }

  // At most one move per display frame, always the newest position.
  pointerMove(event: PointerLike): void {
    if (!this.steering) return;
    const at = this.position(event);
    if (!at) return;
    this.pendingMove = at;
    if (this.moveFrame !== null) return;
    this.moveFrame = this.deps.requestFrame(() => {
      this.moveFrame = null;
      const move = this.pendingMove;
      this.pendingMove = null;
      if (move) this.sendInput({ type: 'move', x: move.x, y: move.y });
    });
  }

  wheel(event: PointerLike & { deltaY: number; preventDefault(): void }): void {
    if (!this.controlActive) return;
    event.preventDefault();
    if (this.viewOnly) return;
    const at = this.position(event);
    if (!at) return;
    this.sendInput({ type: 'wheel', x: at.x, y: at.y, delta: event.deltaY > 0 ? 1 : -1 });
  }

  async keyDown(event: KeyLike): Promise<void> {
    if (!this.controlActive || isEditableTarget(event.target) || event.repeat) return;
    // Keys the viewer area holds stay on this side while only watching too, so that a
    // shortcut meant for the host does not close or reload this window.
    event.preventDefault();
    if (this.viewOnly) return;
    const isPaste = (event.ctrlKey || event.metaKey) && (event.key === 'v' || event.key === 'V' || event.code === 'KeyV');
    const send = () => {
      if (event.code) this.pressedKeys.add(event.code);
      this.sendInput({ type: 'keyDown', key: event.key, code: event.code });
    };
    if (!isPaste && !this.pendingPaste) return send();
    // The host gets the clipboard content before the key that pastes it, and every key event
    // after the paste after it; a paste that control or steering left meanwhile is not sent.
    return this.afterPendingPaste(async () => {
      if (isPaste) await this.syncClipboardToHost();
      if (this.steering) send();
    });
  }

  keyUp(event: KeyLike): void {
    if (!this.controlActive || isEditableTarget(event.target)) return;
    event.preventDefault();
    // Released on the host when watching started, or never pressed there.
    if (this.viewOnly) return;
    const send = () => {
      this.pressedKeys.delete(event.code);
      this.sendInput({ type: 'keyUp', key: event.key, code: event.code });
    };
    if (this.pendingPaste) void this.afterPendingPaste(send);
    else send();
  }

  // A chord from the special keys menu, whole, even with control off: choosing it from the
  // menu takes the focus off the viewer area. The host ends with none of its keys held,
  // so a key it releases is not kept as held here either.
  sendChord(name: string): void {
    if (this.viewOnly) return;
    if (!isChordName(name)) {
      this.deps.log(`Bilinmeyen tuş kombinasyonu: ${name}`);
      return;
    }
    if (!this.canControl()) {
      this.deps.log(`${name} gönderilemedi: bağlantı kanalı açık değil`);
      return;
    }
    for (const message of chordMessages(name)) {
      if (message.type === 'keyUp' && message.code) this.pressedKeys.delete(message.code);
      this.sendInput(message);
    }
  }

  private afterPendingPaste(step: () => void | Promise<void>): Promise<void> {
    const run: Promise<void> = (this.pendingPaste ?? Promise.resolve())
      .then(step)
      .catch(() => {})
      .finally(() => {
        if (this.pendingPaste === run) this.pendingPaste = null;
      });
    this.pendingPaste = run;
    return run;
  }

  releaseAllInputs(): void {
    for (const button of this.pressedButtons) this.sendInput({ type: 'up', button, x: 0, y: 0 });
    for (const code of this.pressedKeys) this.sendInput({ type: 'keyUp', code });
    this.pressedButtons.clear();
    this.pressedKeys.clear();
  }

  // Focus left the viewer area (or the window): everything held is released.
  loseControl(): void {
    this.releaseAllInputs();
    this.setControl(false);
  }

  // The clipboard's text or picture to the host, unless it is what was last exchanged; ends
  // when the whole content has gone.
  syncClipboardToHost(): Promise<void> {
    return this.clipboard.syncToHost();
  }

  // The host's clipboard, put on this side's.
  receiveClipboard(text: string): Promise<void> {
    return this.clipboard.receiveText(text);
  }

  receiveClipboardPng(png: Uint8Array): Promise<void> {
    return this.clipboard.receivePng(png);
  }

  private canControl(): boolean {
    return this.deps.channelOpen() && this.deps.isViewer();
  }

  setStreamHeight(height: number): void {
    this.streamHeight = height;
    this.deps.changed();
    if (!this.canControl()) return;
    this.deps.sendText(`quality:${height}`);
    this.deps.log(`Yayin cozunurlugu degistirildi: ${heightLabel(height)}`);
  }

  setDisplay(index: number): void {
    this.selectedDisplay = index;
    this.deps.changed();
    if (!this.canControl()) return;
    this.deps.sendText(`display:${index}`);
    this.deps.log(`Ekran degistirildi: Monitör ${index + 1}`);
  }

  toggleSound(): void {
    this.soundOn = !this.soundOn;
    this.deps.setSoundMuted(!this.soundOn);
    if (this.deps.channelOpen()) this.deps.sendText(this.soundOn ? 'audio:on' : 'audio:off');
    this.deps.changed();
  }

  // The viewer's choices, sent when its channel opens.
  announceChoices(): void {
    this.deps.sendText(`quality:${this.streamHeight}`);
    if (this.selectedDisplay !== 0) this.deps.sendText(`display:${this.selectedDisplay}`);
  }

  private dropPendingMove(): void {
    if (this.moveFrame !== null) this.deps.cancelFrame(this.moveFrame);
    this.moveFrame = null;
    this.pendingMove = null;
  }

  // What a teardown resets: sets emptied without sending, no pending move, display 0, and
  // back in control unless the session goes on (a reconnection attempt).
  reset({ keepViewOnly = false }: { keepViewOnly?: boolean } = {}): void {
    this.dropPendingMove();
    this.clipboard.cancel();
    if (!keepViewOnly) this.viewOnly = false;
    this.pressedButtons.clear();
    this.pressedKeys.clear();
    this.selectedDisplay = 0;
    this.soundOn = false;
    this.controlActive = false;
  }
}
