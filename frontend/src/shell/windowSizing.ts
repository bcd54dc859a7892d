import type { BridgeClient } from '../bridge/client';
import type { RuntimeMode } from '../bridge/types';
import { windowKindOf } from './windowKind';

type Caller = Pick<BridgeClient, 'call'>;

// Sizes and pins the window for its kind, once the launch mode is known. Failures only
// reach the console: the window stays as the backend created it.
export async function applyWindowSizing(bridge: Caller, mode: RuntimeMode | null): Promise<void> {
  const kind = windowKindOf(mode);
  const pinned = async (width: number, height: number) => {
    await bridge.call('runtime:WindowSetAlwaysOnTop', true);
    await bridge.call('runtime:WindowUnfullscreen');
    await bridge.call('runtime:WindowUnmaximise');
    await bridge.call('runtime:WindowSetMinSize', width, height);
    await bridge.call('runtime:WindowSetMaxSize', width, height);
    await bridge.call('runtime:WindowSetSize', width, height);
    await bridge.call('runtime:WindowCenter');
  };
  try {
    switch (kind) {
      case 'main':
        await bridge.call('runtime:WindowSetAlwaysOnTop', false);
        await bridge.call('runtime:WindowSetMaxSize', 0, 0);
        await bridge.call('runtime:WindowSetMinSize', 980, 680);
        await bridge.call('runtime:WindowSetSize', 1180, 760);
        await bridge.call('runtime:WindowUnmaximise');
        await bridge.call('runtime:WindowCenter');
        break;
      case 'serviceWidget':
        await pinned(420, 176);
        break;
      case 'widget':
        // The widget of a desktop session stays as the backend created it.
        if (!mode?.controlSocket) await pinned(500, 78);
        break;
      case 'tray':
        await bridge.call('runtime:WindowSetAlwaysOnTop', true);
        break;
      case 'update':
        break;
    }
  } catch (error) {
    console.error('window sizing failed', error);
  }
}
