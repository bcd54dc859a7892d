// Standard base64 with padding, the form the program writes and reads: the backend's frames,
// the shares of password proofs and the bytes of clipboard transfers.

type WithBase64 = {
  fromBase64?: (text: string) => Uint8Array;
};

// Characters per String.fromCharCode call: far below any engine's argument limit.
const charCodeBatch = 8_192;

export function encodeBase64(bytes: Uint8Array): string {
  const toBase64 = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (toBase64) return toBase64.call(bytes);
  let binary = '';
  for (let at = 0; at < bytes.length; at += charCodeBatch) {
    binary += String.fromCharCode(...bytes.subarray(at, at + charCodeBatch));
  }
  return btoa(binary);
}

const base64Form = /^[A-Za-z0-9+/]*={0,2}$/;

// Throws on anything but whole groups of four from the standard alphabet, padding only at
// the end: no blanks, no line ends, no URL-safe letters.
export function decodeBase64(text: string): Uint8Array {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !base64Form.test(text)) {
    throw new Error('not standard base64 with padding');
  }
  const fromBase64 = (Uint8Array as unknown as WithBase64).fromBase64;
  if (fromBase64) return fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
