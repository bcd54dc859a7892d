import { useEffect, useState, useSyncExternalStore } from 'react';
import type { BridgeClient } from './bridge/client';
import type { RuntimeMode } from './bridge/types';
import { UpdateOverlay } from './screens/UpdateOverlay';
import { DialogHost } from './shell/DialogHost';
import { ShellModel } from './shell/shellModel';
import { applyTheme } from './shell/theme';
import { windowKindOf } from './shell/windowKind';
import { applyWindowSizing } from './shell/windowSizing';
import { MainWindow } from './windows/MainWindow';
import { ServiceWidgetWindow } from './windows/ServiceWidgetWindow';
import { TrayWindow } from './windows/TrayWindow';
import { UpdateWindow } from './windows/UpdateWindow';
import { WidgetWindow } from './windows/WidgetWindow';

type Loaded = { mode: RuntimeMode | null };

// Until the launch mode is known the window is an empty shell; then it shows its kind.
export function App({ bridge }: { bridge: BridgeClient }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [shell] = useState(() => new ShellModel(bridge));
  useSyncExternalStore(shell.subscribe, shell.getVersion);

  useEffect(() => {
    let active = true;
    const detach = shell.attach();
    (async () => {
      void shell.loadPortable();
      let mode: RuntimeMode | null = null;
      try {
        mode = await bridge.call('GetRuntimeMode');
      } catch (error) {
        console.error('GetRuntimeMode failed', error);
      }
      if (!active) return;
      setLoaded({ mode });
      void shell.loadPreferences(mode);
      void applyWindowSizing(bridge, mode);
    })();
    return () => {
      active = false;
      detach();
    };
  }, [bridge, shell]);

  useEffect(() => applyTheme(document.body, shell.theme), [shell.theme]);

  const kind = loaded ? windowKindOf(loaded.mode) : null;
  const props = { bridge, mode: loaded?.mode ?? null, shell };
  // The update overlay covers the windows that can start an update; what lies behind it
  // is blurred and takes no pointer input.
  const lockable = kind === 'main' || kind === 'update';
  const locked = lockable && shell.updateActive;
  return (
    <>
      <div className={`window-content${locked ? ' update-lock' : ''}`} aria-hidden={locked || undefined}>
        {kind === 'main' && <MainWindow {...props} />}
        {kind === 'widget' && <WidgetWindow {...props} />}
        {kind === 'serviceWidget' && <ServiceWidgetWindow {...props} />}
        {kind === 'tray' && <TrayWindow {...props} />}
        {kind === 'update' && <UpdateWindow {...props} />}
      </div>
      {lockable && <UpdateOverlay status={shell.updateStatus} />}
      <DialogHost bridge={bridge} />
    </>
  );
}
