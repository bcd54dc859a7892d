// The session's debug log: newest line first, at most 40 lines.

export const debugLogLength = 40;

const timeFormat = new Intl.DateTimeFormat('tr-TR', {
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hour12: false,
});

export function logLine(text: string, at: Date = new Date()): string {
  return `[${timeFormat.format(at)}] ${text}`;
}

export function prependLine(lines: readonly string[], line: string): string[] {
  return [line, ...lines].slice(0, debugLogLength);
}
