// The system clipboard of this window's display, reached through the window host: a text as
// it is, a picture as the bytes of its PNG file, which cross the bridge as base64.
import type { BridgeClient } from '../bridge/client';
import { decodeBase64, encodeBase64 } from './base64';
import type { ClipboardAccess } from './viewerClipboard';

export function systemClipboard(bridge: Pick<BridgeClient, 'call'>): ClipboardAccess {
  return {
    readClipboard: async () => String((await bridge.call('runtime:ClipboardGetText')) ?? ''),
    writeClipboard: async (text) => void (await bridge.call('runtime:ClipboardSetText', text)),
    // Rejects when the answer is no base64, rather than handing on bytes that are no picture.
    readClipboardPng: async () => {
      const png = await bridge.call('runtime:ClipboardGetPng');
      return png ? decodeBase64(png) : null;
    },
    writeClipboardPng: async (png) => void (await bridge.call('runtime:ClipboardSetPng', encodeBase64(png))),
  };
}
