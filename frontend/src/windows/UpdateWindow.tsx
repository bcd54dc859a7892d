// The update window that the background service opens: checks for a newer version and,
// on request, starts the update; closes by itself when there is nothing to update.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { Logo } from '../components/Logo';
import { closesByItself, updateCloseDelayMs, updateView, type UpdateCheck } from './updateView';
import type { WindowProps } from './windowProps';
import './windows.css';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function UpdateWindow({ bridge, shell }: WindowProps) {
  useSyncExternalStore(shell.subscribe, shell.getVersion);
  const [check, setCheck] = useState<UpdateCheck>({ info: null, error: '', starting: false });

  useEffect(() => {
    let active = true;
    bridge
      .call('CheckUpdate')
      .then((info) => active && setCheck((c) => ({ ...c, info, error: info?.error ?? '' })))
      .catch((error) => active && setCheck((c) => ({ ...c, error: errorText(error) || 'CheckUpdate failed' })));
    return () => {
      active = false;
    };
  }, [bridge]);

  const done = closesByItself(check);
  useEffect(() => {
    if (!done) return;
    const timer = setTimeout(() => bridge.call('runtime:Quit').catch(() => {}), updateCloseDelayMs);
    return () => clearTimeout(timer);
  }, [bridge, done]);

  const view = updateView(check, shell.updateActive);
  const start = async () => {
    setCheck((c) => ({ ...c, starting: true, error: '' }));
    try {
      await bridge.call('StartUpdate');
      setCheck((c) => ({ ...c, starting: false }));
    } catch (error) {
      setCheck((c) => ({ ...c, starting: false, error: errorText(error) }));
    }
  };
  const close = () => bridge.call('runtime:Quit').catch((error) => console.error('Quit failed', error));
  return (
    <div className={`shell update-window state-${view.state}`} data-window="update" data-state={view.state}>
      <div className="update-brand">
        <Logo height={28} />
        <span className="muted">Parlune Service</span>
      </div>
      <h1 className="update-title">{view.title}</h1>
      <p className={`update-message${view.state === 'error' ? ' form-error' : ''}`}>{view.message}</p>
      {view.startError && (
        <p className="form-error" role="alert">
          {view.startError}
        </p>
      )}
      <div className="update-actions">
        <button
          className={view.state === 'required' ? 'button' : 'button secondary'}
          disabled={view.buttonDisabled}
          onClick={() => void (view.state === 'required' ? start() : close())}
        >
          {view.button}
        </button>
      </div>
    </div>
  );
}
