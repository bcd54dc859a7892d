// The control bar's menu of key combinations this computer would take for itself
// (Ctrl+Alt+Del, Alt+Tab, Super...), sent to the host whole when chosen.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { chordNames, type ChordName } from '../session/keyChords';

type Props = { disabled: boolean; onChoose: (name: ChordName) => void };

export function SpecialKeysMenu({ disabled, onChoose }: Props) {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const items = () => [...(wrapper.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];

  // The keyboard lands on the first choice when the menu opens.
  useEffect(() => {
    if (open) items()[0]?.focus();
  }, [open]);

  const close = () => {
    setOpen(false);
    toggle.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
      return;
    }
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const all = items();
    const at = all.indexOf(document.activeElement as HTMLElement);
    all[(at + (event.key === 'ArrowDown' ? 1 : all.length - 1)) % all.length]?.focus();
  };

  return (
    <div
      ref={wrapper}
      className="special-keys"
      onKeyDown={onKeyDown}
      onBlur={(event) => {
        if (!wrapper.current?.contains(event.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        ref={toggle}
        className="button secondary small"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        title={disabled ? 'Sadece izlerken tuş gönderilmez' : 'Bu bilgisayarın kendine aldığı tuşları uzak cihaza gönderir'}
        onClick={() => setOpen((shown) => !shown)}
      >
        Özel tuşlar
      </button>
      {open && !disabled && (
        <div className="special-keys-menu" role="menu" aria-label="Özel tuşlar">
          {chordNames.map((name) => (
            <button
              key={name}
              role="menuitem"
              tabIndex={-1}
              onClick={() => {
                onChoose(name);
                close();
              }}
            >
              {name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
