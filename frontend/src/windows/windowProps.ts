import type { BridgeClient } from '../bridge/client';
import type { RuntimeMode } from '../bridge/types';
import type { ShellModel } from '../shell/shellModel';

// What every window kind is given: the bridge, its launch mode and the shell's state.
export type WindowProps = { bridge: BridgeClient; mode: RuntimeMode | null; shell: ShellModel };
