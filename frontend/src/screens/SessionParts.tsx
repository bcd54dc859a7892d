// Small pieces of the session screens: status pill and footer, consent card, password
// dialog, the viewer's notice, connecting screen and the log panels.
import type { ConnectionState } from '../bridge/types';
import { ModalDialog } from '../components/ModalDialog';
import { okButton } from '../shell/dialogQueue';
import type { SessionController } from '../session/controller';
import { viewerTexts } from '../session/viewerTexts';
import { statusClass, statusLabel } from './status';

export function StatusPill({ state }: { state: ConnectionState }) {
  return (
    <span className={`status-pill ${statusClass(state)}`} data-testid="status-pill">
      <span className={`status-dot ${statusClass(state)}`} />
      <span className="status-label">{statusLabel(state)}</span>
    </span>
  );
}

export function StatusFooter({ state }: { state: ConnectionState }) {
  const cls = state.status === 'error' || state.status === 'connected' ? state.status : '';
  return (
    <footer className={`status-footer ${cls}`}>
      <span className={`status-dot ${statusClass(state)}`} />
      <span className="status-label" data-testid="status-line">
        {statusLabel(state)}
      </span>
      <span className="footer-version">parlune v1.0.0 - Enterprise</span>
    </footer>
  );
}

export function ConsentCard({ session }: { session: SessionController }) {
  const request = session.host.inboundRequest;
  if (!request) return null;
  return (
    <section className="card consent-card" data-screen="consent">
      <h2>Gelen Bağlantı İsteği</h2>
      <p>Asagidaki cihaz ekraniniza erismek istiyor:</p>
      <div className="consent-code">{request.from}</div>
      <div className="actions">
        <button className="button" onClick={() => void session.host.acceptInboundRequest()}>
          Kabul Et
        </button>
        <button className="button secondary" onClick={() => session.host.rejectInboundRequest()}>
          Reddet
        </button>
      </div>
    </section>
  );
}

export function PasswordDialog({ session }: { session: SessionController }) {
  if (!session.passwordDialog.open) return null;
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="card dialog password-dialog" role="dialog" aria-modal="true" data-screen="password">
        <p className="password-message">{session.passwordDialog.message}</p>
        <input
          type="password"
          autoFocus
          value={session.passwordField}
          onChange={(event) => session.setPasswordField(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void session.reconnectWithPassword();
          }}
        />
        <div className="actions">
          <button className="button" onClick={() => void session.reconnectWithPassword()}>
            Bağlan
          </button>
          <button className="button secondary" onClick={() => session.cancelPassword()}>
            İptal
          </button>
        </div>
      </div>
    </div>
  );
}

// Why the viewer's last request ended without a session, or a clipboard content did not get
// through.
export function ViewerNotice({ session }: { session: SessionController }) {
  if (!session.notice) return null;
  return (
    <ModalDialog
      title={session.noticeTitle}
      message={session.notice}
      kind="error"
      buttons={[okButton]}
      onChoose={() => session.dismissNotice()}
    />
  );
}

function chip(state: string, done: string, busy: string | null, failed: string | null): string {
  if (state === done) return 'done';
  if (failed && state === failed) return 'failed';
  if (busy === null ? state !== done : state === busy) return 'busy';
  return '';
}

export function DebugLogPanel({ session }: { session: SessionController }) {
  return (
    <section className="card debug-log" data-panel="debug-log">
      <header>
        <h3>Debug Log</h3>
        <button className="button secondary small" onClick={() => session.clearLog()}>
          Temizle
        </button>
      </header>
      {session.debugLog.length === 0 ? (
        <p className="muted">Log bekleniyor...</p>
      ) : (
        <ol className="log-lines">
          {session.debugLog.map((line, i) => (
            <li key={`${i}-${line}`}>{line}</li>
          ))}
        </ol>
      )}
    </section>
  );
}

export function ConnectingScreen({ session }: { session: SessionController }) {
  const { gatheringState: gathering, iceState: ice, connectionState: pc } = session;
  return (
    <section className="connecting-screen" data-screen="connecting">
      <div className="spinner" aria-hidden="true" />
      <h2>Bağlantı Kuruluyor</h2>
      {session.awaitingHost ? (
        <p data-testid="connect-phase">{viewerTexts.waitingForHost}</p>
      ) : (
        <p data-testid="connect-phase">{session.state.peerId ?? ''} ile ICE müzakeresi...</p>
      )}
      <div className="chips">
        <span className={`chip ${chip(gathering, 'complete', null, null)}`}>Gathering: {gathering || '-'}</span>
        <span className={`chip ${chip(ice, 'connected', 'checking', 'failed')}`}>ICE: {ice || '-'}</span>
        <span className={`chip ${chip(pc, 'connected', 'connecting', 'failed')}`}>PC: {pc || '-'}</span>
      </div>
      <button className="button secondary" onClick={() => void session.disconnectSession()}>
        Iptal
      </button>
      <DebugLogPanel session={session} />
    </section>
  );
}

// "X" closes the panel, as it does everywhere; clearing the log is a button of its own.
export function SideLog({ session, onClose }: { session: SessionController; onClose: () => void }) {
  return (
    <aside className="card side-log" data-panel="side-log">
      <header>
        <h3>Log</h3>
        <span className="spacer" />
        <button className="button secondary small" title="Logu temizle" aria-label="Logu temizle" onClick={() => session.clearLog()}>
          Temizle
        </button>
        <button className="button secondary small" title="Logu kapat" aria-label="Logu kapat" onClick={onClose}>
          X
        </button>
      </header>
      <ol className="log-lines">
        {session.debugLog.map((line, i) => (
          <li key={`${i}-${line}`}>{line}</li>
        ))}
      </ol>
    </aside>
  );
}
