// The five window kinds. Each is a frame the screens of later work fill in.
import type { BridgeClient } from '../bridge/client';
import type { RuntimeMode } from '../bridge/types';
import { MainSession } from '../screens/MainSession';
import type { Theme } from '../shell/theme';
import { logoFor } from '../shell/theme';

type Props = { bridge: BridgeClient; mode: RuntimeMode | null; theme: Theme };

export function MainWindow({ bridge, mode, theme }: Props) {
  return <MainSession bridge={bridge} mode={mode} theme={theme} />;
}

export function WidgetWindow({ mode }: Props) {
  return (
    <div className="widget-bar" data-window="widget">
      <span>{mode?.peerId || (mode?.role === 'host' ? 'Host Session' : 'Viewer Session')}</span>
    </div>
  );
}

export function ServiceWidgetWindow({ mode }: Props) {
  return (
    <div className="widget-bar" data-window="serviceWidget">
      <span>Service Session</span>
      <span>{mode?.offerFrom || mode?.peerId}</span>
    </div>
  );
}

export function TrayWindow({ theme }: Props) {
  return (
    <div className="shell" data-window="tray">
      <img src={logoFor(theme)} alt="Parlune" height={32} />
    </div>
  );
}

export function UpdateWindow({ theme }: Props) {
  return (
    <div className="shell" data-window="update">
      <img src={logoFor(theme)} alt="Parlune" height={32} />
      <div>Parlune Service</div>
    </div>
  );
}
