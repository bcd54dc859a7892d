// The connected screen: the host's view of its shared screen with its stream settings,
// and the viewer's picture of the remote screen with its floating controls.
import { useEffect, useRef, useState } from 'react';
import type { SessionController } from '../session/controller';
import type { CanvasHolder } from '../session/browserSession';
import { heightLabel, streamHeights } from '../session/inputCapture';
import { ConnectionQualityChips } from './ConnectionQualityChips';
import { FullScreenButton } from './FullScreenButton';
import { SideLog } from './SessionParts';
import { SpecialKeysMenu } from './SpecialKeysMenu';

type Props = { session: SessionController; canvas: CanvasHolder };
type ViewerProps = Props & { onToggleLog: () => void };

// Fitted into the window, or at its own pixel size and scrolled: pointer positions come
// from the canvas's shown box either way.
type Scaling = 'fit' | 'actual';

function HostSettingsPanel({ session }: { session: SessionController }) {
  const { fps, quality } = session.host.hostScreenConfig;
  return (
    <section className="card host-settings" data-panel="host-settings">
      <label>
        FPS: {fps}
        <input type="range" min={5} max={30} step={5} value={fps} onChange={(e) => session.host.setHostScreenConfig(Number(e.target.value), quality)} />
      </label>
      <label>
        Kalite: {quality}%
        <input type="range" min={20} max={95} step={5} value={quality} onChange={(e) => session.host.setHostScreenConfig(fps, Number(e.target.value))} />
      </label>
    </section>
  );
}

function viewerHint(input: SessionController['input']): string {
  if (input.viewOnly) return 'Sadece izleniyor: fare ve klavye gönderilmiyor';
  return input.controlActive ? 'Klavye ve mouse aktif' : 'Kontrol icin ekrana tiklayin';
}

// The picture of the remote screen, and the place where local input is captured.
function ViewerSurface({ session, canvas, onToggleLog }: ViewerProps) {
  const area = useRef<HTMLDivElement>(null);
  const input = session.input;
  const viewerConnected = session.state.status === 'connected' && session.state.role === 'viewer';
  const [scaling, setScaling] = useState<Scaling>('fit');

  // The session's canvas, which may already hold the first picture, goes onto the page.
  const canvasSlot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const slot = canvasSlot.current;
    const element = canvas.canvas;
    slot?.appendChild(element);
    return () => element.remove();
  }, [canvas]);

  // Control is on, with the area focused, while this is a connected viewer session.
  useEffect(() => {
    if (!viewerConnected) return;
    input.setControl(true);
    area.current?.focus();
  }, [viewerConnected, input]);

  // The wheel must be able to stop the page's own scrolling, so its listener is not passive.
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => input.wheel(event);
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [input]);

  // Keyboard and clipboard listeners exist only while control is on.
  useEffect(() => {
    if (!input.controlActive) return;
    const onKeyDown = (event: KeyboardEvent) => void input.keyDown(event);
    const onKeyUp = (event: KeyboardEvent) => input.keyUp(event);
    const onFocus = () => void input.syncClipboardToHost();
    const onPaste = () => void input.syncClipboardToHost();
    const onBlur = () => input.releaseAllInputs();
    window.addEventListener('keydown', onKeyDown, { capture: true });
    window.addEventListener('keyup', onKeyUp, { capture: true });
    window.addEventListener('focus', onFocus);
    window.addEventListener('paste', onPaste);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKeyDown, { capture: true });
      window.removeEventListener('keyup', onKeyUp, { capture: true });
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('paste', onPaste);
      window.removeEventListener('blur', onBlur);
    };
  }, [input, input.controlActive]);

  const displays = Array.from({ length: session.receiver.displayCount }, (_, i) => i);
  return (
    <div
      ref={area}
      className={`viewer-area${scaling === 'actual' ? ' scale-actual' : ''}`}
      data-testid="viewer-area"
      tabIndex={0}
      onPointerDown={(event) => {
        area.current?.focus();
        input.pointerDown(event);
      }}
      onPointerUp={(event) => input.pointerUp(event)}
      onPointerMove={(event) => input.pointerMove(event)}
      onPointerCancel={() => input.releaseAllInputs()}
      onBlur={() => input.loseControl()}
      onContextMenu={(event) => event.preventDefault()}
    >
      <div ref={canvasSlot} className="viewer-canvas-slot" />
      {session.placeholder.visible && (
        <div className="viewer-placeholder">
          <div className="spinner" aria-hidden="true" />
          <span>Yayın bekleniyor...</span>
        </div>
      )}
      <ConnectionQualityChips figures={session.quality.figures} fps={session.stats.fps} />
      <div className="viewer-hint">{viewerHint(input)}</div>
      <div className="viewer-controls" onPointerDown={(event) => event.stopPropagation()}>
        <button
          className={`button small${input.viewOnly ? '' : ' secondary'}`}
          aria-pressed={input.viewOnly}
          title="Açıkken uzak cihaza fare, klavye ve pano gönderilmez"
          onClick={() => input.setViewOnly(!input.viewOnly)}
        >
          Sadece izle
        </button>
        <SpecialKeysMenu disabled={input.viewOnly} onChoose={(name) => input.sendChord(name)} />
        <FullScreenButton area={area} log={(text) => session.appendLog(text)} />
        <select value={scaling} onChange={(e) => setScaling(e.target.value as Scaling)} aria-label="Ölçek">
          <option value="fit">Sığdır</option>
          <option value="actual">1:1</option>
        </select>
        <select value={input.streamHeight} onChange={(e) => input.setStreamHeight(Number(e.target.value))} aria-label="Yayin cozunurlugu">
          {streamHeights.map((height) => (
            <option key={height} value={height}>
              {height === 0 ? heightLabel(0) : { 720: '720p (HD)', 480: '480p (HQ)', 360: '360p (SD)', 240: '240p (LQ)' }[height]}
            </option>
          ))}
        </select>
        {displays.length > 1 && (
          <select value={input.selectedDisplay} onChange={(e) => input.setDisplay(Number(e.target.value))} aria-label="Monitör">
            {displays.map((index) => (
              <option key={index} value={index}>
                Monitör {index + 1}
              </option>
            ))}
          </select>
        )}
        <button className="button secondary small" onClick={() => input.toggleSound()}>
          {input.soundOn ? 'Ses Açık' : 'Ses Kapalı'}
        </button>
        <button className="button secondary small" onClick={onToggleLog}>
          Log
        </button>
        <button className="button danger small" onClick={() => void session.disconnectSession()}>
          Kes
        </button>
      </div>
    </div>
  );
}

function HostView({ session }: { session: SessionController }) {
  const { quality } = session.host.hostScreenConfig;
  return (
    <section className="host-view" data-screen="host-view">
      <span className="mark">PC</span>
      <h2>Ekranınız Paylaşıyor</h2>
      <p>{session.state.peerId ?? ''} ekranınızı görüntüleyip müdahalede bulunabilir.</p>
      <div className="chips">
        <span className="chip">{session.stats.fps} fps</span>
        <span className="chip">Kalite {quality}%</span>
      </div>
    </section>
  );
}

export function ConnectedScreen({ session, canvas }: Props) {
  const [logOpen, setLogOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const isHost = session.state.role === 'host';
  return (
    <section className="connected-screen" data-screen="connected">
      <div className="connected-bar">
          <span className="status-dot connected" />
          <strong>{session.state.peerId}</strong>
          <span>{isHost ? 'Host yayin modu' : 'Viewer kontrol modu'}</span>
          {isHost && (
            <button className="button secondary small" onClick={() => setSettingsOpen((open) => !open)}>
              Ayar
            </button>
          )}
          <button className="button secondary small" onClick={() => session.openWidget()}>
            Widget
          </button>
          <button className="button secondary small" onClick={() => setLogOpen((open) => !open)}>
            Log
          </button>
          <button className="button danger small" onClick={() => void session.disconnectSession()}>
            Bağlantıyı Kes
          </button>
      </div>
      {isHost && settingsOpen && <HostSettingsPanel session={session} />}
      <div className="connected-body">
        {isHost ? (
          <HostView session={session} />
        ) : (
          <ViewerSurface session={session} canvas={canvas} onToggleLog={() => setLogOpen((open) => !open)} />
        )}
        {logOpen && <SideLog session={session} onClose={() => setLogOpen(false)} />}
      </div>
    </section>
  );
}
