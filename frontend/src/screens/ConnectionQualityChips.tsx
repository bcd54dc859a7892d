// The viewer's connection figures over its picture: round-trip time, received bit rate,
// drawn frames per second and whether the path goes through a TURN relay. A figure the
// browser has not given (yet) is a dash, never a made-up zero.
import type { ConnectionQuality, NetworkPath } from '../session/connectionQuality';

const unknownFigure = '—';

const pathLabels: Record<NetworkPath, string> = {
  direct: 'Doğrudan',
  relayed: 'Aktarmalı (TURN)',
};

const withUnit = (value: number | null, unit: string) => (value === null ? unknownFigure : `${value} ${unit}`);

export function ConnectionQualityChips({ figures, fps }: { figures: ConnectionQuality; fps: number }) {
  return (
    <div className="viewer-quality" role="group" aria-label="Bağlantı kalitesi">
      <span className="chip" title="Gidiş-dönüş süresi">
        Gecikme <span data-testid="quality-rtt">{withUnit(figures.roundTripMs, 'ms')}</span>
      </span>
      <span className="chip" title="Alınan veri hızı">
        <span data-testid="quality-bitrate">{withUnit(figures.receivedKbitPerSecond, 'kbit/s')}</span>
      </span>
      <span className="chip" title="Çizilen kare hızı">
        <span data-testid="quality-fps">{fps} fps</span>
      </span>
      <span className="chip" title="Bağlantı yolu">
        <span data-testid="quality-path">{figures.path ? pathLabels[figures.path] : unknownFigure}</span>
      </span>
    </div>
  );
}
