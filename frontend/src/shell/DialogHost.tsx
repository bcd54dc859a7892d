import { useEffect, useState } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { MessageDialogOptions } from '../bridge/types';

type Waiting = { options: MessageDialogOptions; answer: (button: string) => void };

// Shows the backend's message dialogs one at a time, modal, and answers with the label
// of the button the user chose (Escape chooses the cancel button).
export function DialogHost({ bridge }: { bridge: Pick<BridgeClient, 'handleRequests'> }) {
  const [queue, setQueue] = useState<Waiting[]>([]);

  useEffect(
    () =>
      bridge.handleRequests('dialog', (payload) => {
        const options = payload as MessageDialogOptions;
        return new Promise<string>((resolve) => {
          setQueue((current) => [...current, { options, answer: resolve }]);
        });
      }),
    [bridge],
  );

  const current = queue[0];
  useEffect(() => {
    if (!current) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const cancel = current.options.cancelButton || current.options.buttons.at(-1) || 'OK';
      choose(cancel);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  if (!current) return null;
  const { options } = current;
  const buttons = options.buttons.length > 0 ? options.buttons : ['OK'];
  function choose(button: string) {
    current.answer(button);
    setQueue((rest) => rest.slice(1));
  }
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className={`card dialog ${options.type}`} role="alertdialog" aria-modal="true" aria-label={options.title}>
        <h2>{options.title}</h2>
        <p>{options.message}</p>
        <div className="actions">
          {buttons.map((button) => (
            <button
              key={button}
              className={button === options.defaultButton ? 'button' : 'button secondary'}
              autoFocus={button === options.defaultButton}
              onClick={() => choose(button)}
            >
              {button}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
