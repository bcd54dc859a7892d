// The one modal dialog of the interface: a title, a message, an optional text field and a
// row of buttons. The backend's message dialogs, the page's own questions and the viewer's
// notices all use it, so none of them falls back to the browser's native prompts.
import { useEffect, useState } from 'react';

export interface ModalDialogProps {
  title: string;
  message: string;
  // 'error' colours the title; other kinds look alike.
  kind?: string;
  buttons: string[];
  // Drawn as the main button; Enter in the text field chooses it.
  defaultButton?: string;
  // Escape chooses it; without one, the last button.
  cancelButton?: string;
  // With a text field, prefilled with this text.
  field?: string;
  onChoose(button: string, text: string): void;
}

export function ModalDialog({ title, message, kind = 'info', buttons, defaultButton, cancelButton, field, onChoose }: ModalDialogProps) {
  const [text, setText] = useState(field ?? '');
  const main = defaultButton ?? buttons[0];
  const cancel = cancelButton || buttons.at(-1) || main;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onChoose(cancel, text);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [cancel, onChoose, text]);

  return (
    <div className="dialog-backdrop" role="presentation">
      <div className={`card dialog ${kind}`} role="alertdialog" aria-modal="true" aria-label={title} data-dialog="modal">
        <h2>{title}</h2>
        <p className="dialog-message">{message}</p>
        {field !== undefined && (
          <input
            className="dialog-field"
            autoFocus
            aria-label={message}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') onChoose(main, text);
            }}
          />
        )}
        <div className="actions">
          {buttons.map((button) => (
            <button
              key={button}
              className={button === main ? 'button' : 'button secondary'}
              autoFocus={field === undefined && button === main}
              onClick={() => onChoose(button, text)}
            >
              {button}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
