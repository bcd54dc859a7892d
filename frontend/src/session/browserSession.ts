// The session controller of this page, on the browser's own WebRTC, canvas, image
// decoding and audio, with the system clipboard reached through the window host.
import type { BridgeClient } from '../bridge/client';
import type { RuntimeMode } from '../bridge/types';
import type { WindowKind } from '../shell/windowKind';
import { SessionController } from './controller';
import type { DrawContext, DrawSurface, Picture } from './frameReceiver';
import { browserAudioFactory, browserPeerFactory } from './peer';
import { systemClipboard } from './systemClipboard';

declare global {
  interface Window {
    // Set by benchmarks and tests: told after each frame drawn on the viewer's canvas.
    parluneDrawObserver?: (seq: number, canvas: HTMLCanvasElement) => void;
    parluneSession?: SessionController;
  }
}

// The viewer's canvas. It exists from the start, so that the first picture of a session
// is drawn even before the connected screen has placed it on the page; its 2D context is
// made once, without alpha and in low-latency mode.
export class CanvasHolder {
  private element: HTMLCanvasElement | null = null;
  private readonly contexts = new WeakMap<HTMLCanvasElement, DrawContext | null>();

  get canvas(): HTMLCanvasElement {
    if (!this.element) {
      this.element = document.createElement('canvas');
      this.element.className = 'viewer-canvas';
      this.element.dataset.testid = 'viewer-canvas';
    }
    return this.element;
  }

  surface(): DrawSurface {
    const canvas = this.canvas;
    const contexts = this.contexts;
    return {
      get width() {
        return canvas.width;
      },
      set width(value: number) {
        canvas.width = value;
      },
      get height() {
        return canvas.height;
      },
      set height(value: number) {
        canvas.height = value;
      },
      context() {
        if (!contexts.has(canvas)) {
          const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
          contexts.set(canvas, context as unknown as DrawContext | null);
        }
        return contexts.get(canvas) ?? null;
      },
    };
  }
}

function loadImage(url: string): Promise<Picture> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(Object.assign(image, { width: image.naturalWidth, height: image.naturalHeight }));
    image.onerror = () => reject(new Error('image load failed'));
    image.src = url;
  });
}

export function createBrowserSession(
  bridge: BridgeClient,
  windowKind: WindowKind,
  mode: RuntimeMode | null,
  canvas: CanvasHolder,
): SessionController {
  const session: SessionController = new SessionController({
    bridge,
    createPeer: browserPeerFactory,
    createAudio: browserAudioFactory,
    windowKind,
    mode,
    // Frames are drawn only in a viewer session.
    surface: (): DrawSurface | null => (session.dataChannel && session.role === 'viewer' ? canvas.surface() : null),
    canvasBox: () => canvas.canvas.getBoundingClientRect(),
    decode: (blob) => createImageBitmap(blob),
    loadImage,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    requestFrame: (callback) => requestAnimationFrame(() => callback()),
    cancelFrame: (handle) => cancelAnimationFrame(handle),
    ...systemClipboard(bridge),
    onDrawn: (seq) => {
      window.parluneDrawObserver?.(seq, canvas.canvas);
    },
  });
  window.parluneSession = session;
  return session;
}
