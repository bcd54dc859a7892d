import { useEffect, useState } from 'react';
import type { BridgeClient } from './bridge/client';
import type { RuntimeMode } from './bridge/types';
import { DialogHost } from './shell/DialogHost';
import { applyTheme, defaultTheme, normaliseTheme, type Theme } from './shell/theme';
import { windowKindOf } from './shell/windowKind';
import { applyWindowSizing } from './shell/windowSizing';
import {
  MainWindow,
  ServiceWidgetWindow,
  TrayWindow,
  UpdateWindow,
  WidgetWindow,
} from './windows/Windows';

type Loaded = { mode: RuntimeMode | null };

// Until the launch mode is known the window is an empty shell; then it shows its kind.
export function App({ bridge }: { bridge: BridgeClient }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [theme, setTheme] = useState<Theme>(defaultTheme);

  useEffect(() => {
    let active = true;
    (async () => {
      let mode: RuntimeMode | null = null;
      try {
        mode = await bridge.call('GetRuntimeMode');
      } catch (error) {
        console.error('GetRuntimeMode failed', error);
      }
      if (!active) return;
      setLoaded({ mode });
      const kind = windowKindOf(mode);
      if (kind !== 'update' && !(kind === 'widget' && mode?.controlUrl)) {
        bridge
          .call('GetThemeSettings')
          .then((stored) => active && setTheme(normaliseTheme(stored)))
          .catch((error) => console.error('GetThemeSettings failed', error));
      }
      void applyWindowSizing(bridge, mode);
    })();
    return () => {
      active = false;
    };
  }, [bridge]);

  useEffect(() => applyTheme(document.body, theme), [theme]);

  const kind = loaded ? windowKindOf(loaded.mode) : null;
  const props = { bridge, mode: loaded?.mode ?? null, theme };
  return (
    <>
      {kind === 'main' && <MainWindow {...props} />}
      {kind === 'widget' && <WidgetWindow {...props} />}
      {kind === 'serviceWidget' && <ServiceWidgetWindow {...props} />}
      {kind === 'tray' && <TrayWindow {...props} />}
      {kind === 'update' && <UpdateWindow {...props} />}
      <DialogHost bridge={bridge} />
    </>
  );
}
