// SPAKE2 over P-256 with SHA-256, HKDF and HMAC (the SPAKE2-P256-SHA256-HKDF-HMAC suite of
// RFC 9382), the same exchange the program runs in src/identity/spake2.cpp: two parties that
// share a password derive a shared key and confirm it to each other; whoever sees or relays
// their messages learns nothing that lets them test password guesses offline.
import { p256 } from '@noble/curves/nist.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { pbkdf2Async } from '@noble/hashes/pbkdf2.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { concatBytes, randomBytes, utf8ToBytes } from '@noble/hashes/utils.js';

const Point = p256.Point;
type P256Point = InstanceType<typeof Point>;
const ORDER = Point.Fn.ORDER;

// The suite's fixed points, chosen so that nobody knows their discrete logarithms.
const M = Point.fromHex('02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f');
const N = Point.fromHex('03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49');

/** PBKDF2 rounds of the password scalar; the program uses the same (kSpake2Iterations). */
export const SPAKE2_ITERATIONS = 20000;

export type Spake2Role = 'A' | 'B';

export interface Spake2Keys {
  /** Ke: for keys of what follows the exchange (16 bytes). */
  sharedKey: Uint8Array;
  /** What A sends; B accepts A only when it matches. */
  confirmationA: Uint8Array;
  /** What B sends; A accepts B only when it matches. */
  confirmationB: Uint8Array;
}

function toNumber(bytes: Uint8Array): bigint {
  let value = 0n;
  for (const byte of bytes) value = (value << 8n) | BigInt(byte);
  return value;
}

function toBytes32(value: bigint): Uint8Array {
  const bytes = new Uint8Array(32);
  for (let i = 31; i >= 0; i -= 1) {
    bytes[i] = Number(value & 0xffn);
    value >>= 8n;
  }
  return bytes;
}

function withLength(part: Uint8Array): Uint8Array {
  const length = new Uint8Array(8);
  new DataView(length.buffer).setBigUint64(0, BigInt(part.length), true);
  return concatBytes(length, part);
}

// k·P that also takes 0 (w may be 0 with negligible chance; multiply refuses it).
function times(point: P256Point, scalar: bigint): P256Point {
  return scalar === 0n ? Point.ZERO : point.multiply(scalar);
}

function randomScalar(): bigint {
  for (;;) {
    const candidate = toNumber(randomBytes(48)) % ORDER;
    if (candidate !== 0n) return candidate;
  }
}

export class Spake2 {
  /** This side's share (an uncompressed point, 65 bytes), sent to the other side. */
  readonly share: Uint8Array;
  private readonly w: bigint;

  private constructor(
    private readonly role: Spake2Role,
    w: Uint8Array,
    private readonly idA: Uint8Array,
    private readonly idB: Uint8Array,
    private readonly scalar: bigint,
  ) {
    this.w = toNumber(w) % ORDER;
    const blinding = role === 'A' ? M : N;
    this.share = Point.BASE.multiply(scalar).add(times(blinding, this.w)).toBytes(false);
  }

  /** One side of a run: `w` from spake2PasswordScalar; `scalar` only for known-answer tests. */
  static start(role: Spake2Role, w: Uint8Array, idA: string, idB: string, scalar?: Uint8Array): Spake2 {
    const own = scalar ? toNumber(scalar) % ORDER : randomScalar();
    if (own === 0n) throw new Error('spake2: bad scalar');
    return new Spake2(role, w, utf8ToBytes(idA), utf8ToBytes(idB), own);
  }

  /**
   * The keys from the other side's share. `aad` is bound into both confirmations: sides whose
   * aad differ (who saw different DTLS fingerprints) refuse each other. Throws on a share that
   * is no point of the curve or that gives no key.
   */
  finish(peerShare: Uint8Array, aad: Uint8Array): Spake2Keys {
    if (peerShare.length !== 65) throw new Error("spake2: the peer's share is no point");
    const peer = Point.fromBytes(peerShare);
    peer.assertValidity();
    const peerBlinding = this.role === 'A' ? N : M;
    const shared = peer.subtract(times(peerBlinding, this.w)).multiply(this.scalar);
    if (shared.is0()) throw new Error("spake2: the peer's share gives no key");
    const [shareA, shareB] = this.role === 'A' ? [this.share, peerShare] : [peerShare, this.share];
    const transcript = concatBytes(
      withLength(this.idA),
      withLength(this.idB),
      withLength(shareA),
      withLength(shareB),
      withLength(shared.toBytes(false)),
      withLength(toBytes32(this.w)),
    );
    const digest = sha256(transcript);
    const confirmationKeys = hkdf(sha256, digest.slice(16), undefined, concatBytes(utf8ToBytes('ConfirmationKeys'), aad), 32);
    return {
      sharedKey: digest.slice(0, 16),
      confirmationA: hmac(sha256, confirmationKeys.slice(0, 16), transcript),
      confirmationB: hmac(sha256, confirmationKeys.slice(16), transcript),
    };
  }
}

/**
 * The password scalar: PBKDF2-HMAC-SHA256 of the password (UTF-8) over `salt`, 64 bytes,
 * reduced modulo the order of P-256, as 32 big-endian bytes.
 */
export async function spake2PasswordScalar(password: string, salt: string): Promise<Uint8Array> {
  const stretched = await pbkdf2Async(sha256, utf8ToBytes(password), utf8ToBytes(salt), { c: SPAKE2_ITERATIONS, dkLen: 64 });
  return toBytes32(toNumber(stretched) % ORDER);
}

/** Equal, in a time that does not depend on where the two differ. */
export function confirmationMatches(expected: Uint8Array, offered: Uint8Array): boolean {
  if (expected.length === 0 || expected.length !== offered.length) return false;
  let difference = 0;
  for (let i = 0; i < expected.length; i += 1) difference |= expected[i] ^ offered[i];
  return difference === 0;
}
