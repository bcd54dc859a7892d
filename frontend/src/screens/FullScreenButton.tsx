// The control bar's switch that puts the viewer area in full screen and takes it out.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { FullScreenSwitch, type KeyboardLock } from '../session/fullScreen';

type Props = { area: RefObject<HTMLElement | null>; log: (text: string) => void };

export function FullScreenButton({ area, log }: Props) {
  const [screen, setScreen] = useState<FullScreenSwitch | null>(null);
  const [active, setActive] = useState(false);
  // The newest log function, without setting the switch up again for each render's.
  const logTo = useRef(log);
  logTo.current = log;

  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const keyboard = (navigator as Navigator & { keyboard?: KeyboardLock }).keyboard;
    const created = new FullScreenSwitch(element, document, keyboard, (text) => logTo.current(text));
    setScreen(created);
    setActive(created.active);
    return created.watch(setActive);
  }, [area]);

  return (
    <button className="button secondary small" disabled={!screen} onClick={() => void screen?.toggle()}>
      {active ? 'Tam ekrandan çık' : 'Tam ekran'}
    </button>
  );
}
