// Device codes as typed by people: upper-cased, only A-Z and 0-9, at most eight.

export const deviceCodeLength = 8;

export function normalizeDeviceCode(text: string | null | undefined): string {
  return String(text ?? '')
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .slice(0, deviceCodeLength);
}

export function isValidDeviceCode(code: string): boolean {
  return /^[A-Z0-9]{8}$/.test(code);
}
