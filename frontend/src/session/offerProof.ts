// The viewer's proof that it knows the host's password, made without the password (or
// anything a guess could be tested against offline) passing through the signaling server.
//
// A host with a password refuses an offer without a proof and sends, with the refusal, the
// share of a fresh SPAKE2 run in which it is B. The viewer asks its user for the password,
// runs as A against that share and offers again with its own share and confirmation A. The
// confirmations cover the DTLS fingerprints of the offer's session description, so a proof
// holds only for the offer it came with: a relay that keeps the proof but swaps the
// description is refused. The service host does the same in the program
// (src/session/offer_proof.cpp); salt, identities and fingerprint text are the same there.
//
//   refusal: {"reason": "password_required" | "invalid_password", "spake2": {"share": base64 B}}
//   offer:   {"mode", "description", "requireConsent", "spake2": {"share": base64 A, "confirm": base64}}
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { decodeBase64, encodeBase64 } from './base64';
import { confirmationMatches, Spake2, spake2PasswordScalar } from './spake2';

/** How long a host keeps a run for the viewer's proof. */
export const proofLifetimeMs = 120_000;
/** The most runs a host keeps at once; the oldest makes way. */
export const maxPendingProofs = 256;

const saltLabel = 'parlune unattended password:';
const fingerprintAttribute = 'a=fingerprint:';

export interface OfferProof {
  /** A's share, base64. */
  share: string;
  /** A's confirmation, base64. */
  confirm: string;
}

// Device codes as the program writes them: only ASCII letters and digits, upper case.
function canonicalCode(code: string): string {
  return String(code ?? '')
    .replace(/[^A-Za-z0-9]/g, '')
    .toUpperCase();
}

// Case changes of ASCII letters only, as the program makes them.
const asciiLower = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const asciiUpper = (text: string) => text.replace(/[a-z]/g, (c) => c.toUpperCase());

/** The salt of the password scalar: it names the host whose password it is. */
export function offerPasswordSalt(hostCode: string): string {
  return saltLabel + canonicalCode(hostCode);
}

/**
 * The DTLS fingerprints of a session description as the text bound into the confirmations:
 * one "<hash function, lower case> <digest, upper case>" per line, sorted, without repeats.
 * Empty when the description names none.
 */
export function offerFingerprints(sdp: string): string {
  const found = new Set<string>();
  for (let line of String(sdp ?? '').split('\n')) {
    if (line.endsWith('\r')) line = line.slice(0, -1);
    if (!line.startsWith(fingerprintAttribute)) continue;
    const words = line.slice(fingerprintAttribute.length).split(/[ \t]+/).filter(Boolean);
    if (words.length < 2) continue;
    found.add(`${asciiLower(words[0])} ${asciiUpper(words[1])}`);
  }
  // Sorted by code unit, as the program sorts bytes: the same for the ASCII of fingerprints.
  return [...found].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).join('\n');
}

/** The "spake2" member of an offer's payload; null when the offer carries no proof. */
export function readOfferProof(value: unknown): OfferProof | null {
  if (typeof value !== 'object' || value === null) return null;
  const record = value as Record<string, unknown>;
  const share = typeof record.share === 'string' ? record.share : '';
  const confirm = typeof record.confirm === 'string' ? record.confirm : '';
  return share || confirm ? { share, confirm } : null;
}

/**
 * The viewer's proof of `password` to the host `hostCode`, which sent `hostShare` with its
 * refusal, from the viewer `viewerCode`, for the offer whose description is `sdp`. Throws
 * when the share is no point or the description names no fingerprint to bind.
 */
export async function proveOffer(password: string, viewerCode: string, hostCode: string, hostShare: string, sdp: string): Promise<OfferProof> {
  const fingerprints = offerFingerprints(sdp);
  if (!fingerprints) throw new Error('spake2: the offer names no DTLS fingerprint');
  let peerShare: Uint8Array;
  try {
    peerShare = decodeBase64(hostShare);
  } catch {
    throw new Error("spake2: the host's share is not base64");
  }
  const w = await spake2PasswordScalar(password, offerPasswordSalt(hostCode));
  const run = Spake2.start('A', w, canonicalCode(viewerCode), canonicalCode(hostCode));
  w.fill(0);
  const keys = run.finish(peerShare, utf8ToBytes(fingerprints));
  return { share: encodeBase64(run.share), confirm: encodeBase64(keys.confirmationA) };
}

/**
 * A host's runs that wait for a viewer's proof: one per viewer (a newer refusal replaces
 * the earlier run), each used once and only for proofLifetimeMs, at most maxPendingProofs.
 */
export class PendingProofRuns {
  private readonly runs = new Map<string, { run: Spake2; started: number }>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  get size(): number {
    return this.runs.size;
  }

  /** Starts a run as B for the viewer with the password scalar `w`; returns its share, base64. */
  start(viewerCode: string, w: Uint8Array, hostCode: string): string {
    const viewer = canonicalCode(viewerCode);
    const now = this.now();
    this.runs.delete(viewer);
    for (const [code, entry] of this.runs) if (now - entry.started > proofLifetimeMs) this.runs.delete(code);
    // A map keeps its insertion order, and a run is never renewed in place: the first is the oldest.
    while (this.runs.size >= maxPendingProofs) this.runs.delete(this.runs.keys().next().value as string);
    const run = Spake2.start('B', w, viewer, canonicalCode(hostCode));
    this.runs.set(viewer, { run, started: now });
    return encodeBase64(run.share);
  }

  /**
   * Whether the proof matches the viewer's run and the description it came with. The run is
   * used up whatever the outcome; no run, an expired one, a share that is no point, bad
   * base64 or a description without fingerprints are a failed proof.
   */
  accepts(viewerCode: string, proof: OfferProof, sdp: string): boolean {
    const viewer = canonicalCode(viewerCode);
    const entry = this.runs.get(viewer);
    if (!entry) return false;
    this.runs.delete(viewer);
    if (this.now() - entry.started > proofLifetimeMs) return false;
    const fingerprints = offerFingerprints(sdp);
    if (!fingerprints) return false;
    try {
      const keys = entry.run.finish(decodeBase64(proof.share), utf8ToBytes(fingerprints));
      return confirmationMatches(keys.confirmationA, decodeBase64(proof.confirm));
    } catch {
      return false;
    }
  }
}

/**
 * The password scalar of the host's stored password, computed again only when the password
 * (or the host's code) changed: the stretching is slow on purpose, and offers come often.
 * The cache keeps a digest of what it was computed from, not the password.
 */
export class PasswordScalarCache {
  private entry: { key: string; w: Uint8Array } | null = null;

  async scalar(password: string, hostCode: string): Promise<Uint8Array> {
    const salt = offerPasswordSalt(hostCode);
    const key = bytesToHex(sha256(utf8ToBytes(`${salt}\u0000${password}`)));
    if (this.entry?.key !== key) this.entry = { key, w: await spake2PasswordScalar(password, salt) };
    return this.entry.w;
  }
}
