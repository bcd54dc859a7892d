// The grip of a frameless widget window. The browser's app mode ignores CSS drag regions,
// so a press with the primary button hands the drag to the window host, which moves the
// window with the pointer until the button is released.
import type { PointerEvent } from 'react';
import type { BridgeClient } from '../bridge/client';
import { GripIcon } from '../components/Icons';

const primaryButton = 0;

export function DragHandle({ bridge }: { bridge: BridgeClient }) {
  const startMove = (event: PointerEvent) => {
    if (event.button !== primaryButton) return;
    event.preventDefault(); // no text selection or focus change while the window moves
    bridge.call('runtime:WindowStartMove').catch((error) => console.error('WindowStartMove failed', error));
  };
  return (
    <span className="drag-handle" title="Surukle" aria-label="Widget'i surukle" role="img" onPointerDown={startMove}>
      <GripIcon size={18} />
    </span>
  );
}
