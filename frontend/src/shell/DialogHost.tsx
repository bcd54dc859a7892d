import { useEffect, useSyncExternalStore } from 'react';
import type { BridgeClient } from '../bridge/client';
import type { MessageDialogOptions } from '../bridge/types';
import { ModalDialog } from '../components/ModalDialog';
import { okButton, pageDialogs, type DialogQueue } from './dialogQueue';

type Props = { bridge: Pick<BridgeClient, 'handleRequests'>; dialogs?: DialogQueue };

// Shows the page's dialogs one at a time, modal: the backend's message dialogs (answered
// with the label of the button the user chose; Escape chooses the cancel button) and the
// page's own messages and questions.
export function DialogHost({ bridge, dialogs = pageDialogs }: Props) {
  useSyncExternalStore(dialogs.subscribe, dialogs.getVersion);

  useEffect(
    () =>
      bridge.handleRequests('dialog', async (payload) => {
        const options = payload as MessageDialogOptions;
        return (await dialogs.ask(options)).button;
      }),
    [bridge, dialogs],
  );

  const current = dialogs.current;
  if (!current) return null;
  const { request } = current;
  return (
    <ModalDialog
      // A new dialog starts with its own field text.
      key={current.id}
      title={request.title}
      message={request.message}
      kind={request.type}
      buttons={request.buttons.length > 0 ? request.buttons : [okButton]}
      defaultButton={request.defaultButton}
      cancelButton={request.cancelButton}
      field={request.field}
      onChoose={(button, text) => dialogs.choose(button, text)}
    />
  );
}
