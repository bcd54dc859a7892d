import type { RuntimeMode } from '../bridge/types';

export type WindowKind = 'tray' | 'update' | 'serviceWidget' | 'widget' | 'main';

// The window kind of a launch mode, tested in this order. No launch mode (the call
// failed) is the main window.
export function windowKindOf(mode: Partial<RuntimeMode> | null | undefined): WindowKind {
  if (!mode) return 'main';
  if (mode.tray) return 'tray';
  if (mode.updateCheck) return 'update';
  if (mode.widget && mode.offerPayload) return 'serviceWidget';
  if (mode.widget) return 'widget';
  return 'main';
}
