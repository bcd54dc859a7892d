// Key combinations the viewer cannot press for the host itself, because this computer
// (or its window manager) takes them first. Each is sent as a person would press it:
// modifiers down in order, the key down and up, modifiers up in reverse order.
import type { RemoteInput } from './inputCapture';

interface ChordKey {
  key: string;
  code: string;
}

interface Chord {
  modifiers: ChordKey[];
  main: ChordKey;
}

const control: ChordKey = { key: 'Control', code: 'ControlLeft' };
const alt: ChordKey = { key: 'Alt', code: 'AltLeft' };

// The host presses the key at the physical position of `code`; `key` is what a browser
// would report for it, for hosts that read that instead.
const chords = {
  'Ctrl+Alt+Del': { modifiers: [control, alt], main: { key: 'Delete', code: 'Delete' } },
  'Alt+Tab': { modifiers: [alt], main: { key: 'Tab', code: 'Tab' } },
  Super: { modifiers: [], main: { key: 'Meta', code: 'MetaLeft' } },
  PrintScreen: { modifiers: [], main: { key: 'PrintScreen', code: 'PrintScreen' } },
  'Alt+F4': { modifiers: [alt], main: { key: 'F4', code: 'F4' } },
} satisfies Record<string, Chord>;

export type ChordName = keyof typeof chords;

export const chordNames = Object.keys(chords) as ChordName[];

export function isChordName(name: string): name is ChordName {
  return Object.hasOwn(chords, name);
}

export function chordMessages(name: ChordName): RemoteInput[] {
  const { modifiers, main } = chords[name];
  const keyMessage = (type: 'keyDown' | 'keyUp', { key, code }: ChordKey): RemoteInput => ({ type, key, code });
  return [
    ...modifiers.map((modifier) => keyMessage('keyDown', modifier)),
    keyMessage('keyDown', main),
    keyMessage('keyUp', main),
    ...[...modifiers].reverse().map((modifier) => keyMessage('keyUp', modifier)),
  ];
}
