import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import {
  maxPendingProofs,
  offerFingerprints,
  offerPasswordSalt,
  PasswordScalarCache,
  PendingProofRuns,
  proofLifetimeMs,
  proveOffer,
  readOfferProof,
  type OfferProof,
} from './offerProof';
import { encodeBase64 } from './base64';
import { Spake2, spake2PasswordScalar } from './spake2';

const HOST = 'SERVICE1';
const VIEWER = 'VIEWER12';
const PASSWORD = 'doğru-parola';
// A browser's description: the same fingerprint in every media section.
const SDP = 'v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=fingerprint:sha-256 ab:cd:EF:01\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=fingerprint:sha-256 AB:CD:EF:01\r\n';
const OTHER_SDP = 'v=0\r\na=fingerprint:sha-256 12:34:56:78\r\n';

describe('what both programs bind and stretch', () => {
  it.each([
    ['repeated in each section, case differs', SDP, 'sha-256 AB:CD:EF:01'],
    // The same description is checked by tests/session/offer_proof_test.cpp.
    ['two, sorted, blanks and line ends of either kind', 'v=0\na=fingerprint:SHA-256  ff:00 \r\na=fingerprint:sha-1\t0a:0b\r\n', 'sha-1 0A:0B\nsha-256 FF:00'],
    ['none', 'v=0\r\nm=audio 9 RTP/AVP 0\r\n', ''],
    ['a value without its digest is left out', 'a=fingerprint:sha-256\r\n', ''],
    ['only at the start of a line', 'a=x a=fingerprint:sha-256 AA\r\n', ''],
  ])('fingerprints: %s', (_name, sdp, text) => {
    expect(offerFingerprints(sdp)).toBe(text);
  });

  it('names the host in the salt by its code', () => {
    expect(offerPasswordSalt(' service-1 ')).toBe('parlune unattended password:SERVICE1');
  });

  it('computes the confirmation the program computes for the same run', async () => {
    // The same values are checked by tests/session/offer_proof_test.cpp.
    const w = await spake2PasswordScalar('gözetimsiz-e2e', offerPasswordSalt(HOST));
    const a = Spake2.start('A', w, VIEWER, HOST, new Uint8Array(32).fill(0x11));
    const b = Spake2.start('B', w, VIEWER, HOST, new Uint8Array(32).fill(0x22));
    const keys = a.finish(b.share, utf8ToBytes(offerFingerprints(SDP)));
    expect(bytesToHex(keys.confirmationA)).toBe('81930c68812414933cf52a636401edc5ae88684c409482735cc3a02e52bc2fe7');
  });

  it.each([
    ['', null],
    [null, null],
    ['x', null],
    [{}, null],
    [{ share: 5, confirm: [] }, null],
    [{ share: 'QQ==' }, { share: 'QQ==', confirm: '' }],
    [{ share: 'QQ==', confirm: 'Qg==', extra: 1 }, { share: 'QQ==', confirm: 'Qg==' }],
  ])('reads the offer member %j as %j', (value, proof) => {
    expect(readOfferProof(value)).toEqual(proof);
  });

});

interface ProofCase {
  viewerPassword?: string;
  provedSdp?: string;
  offeredSdp?: string;
  provedBy?: string;
  earlierChecks?: number;
  laterMs?: number;
  runStarted?: boolean;
  tamper?: (proof: OfferProof) => OfferProof;
  accepted: boolean;
}

describe('a pending run on the host', () => {
  const cases: [string, ProofCase][] = [
    ['right password', { accepted: true }],
    ['wrong password', { viewerPassword: 'yanlis-parola', accepted: false }],
    ['proof made for another description', { provedSdp: OTHER_SDP, accepted: false }],
    ['proof of another viewer', { provedBy: 'OTHER123', accepted: false }],
    ['replayed after it was accepted', { earlierChecks: 1, accepted: false }],
    ['expired run', { laterMs: proofLifetimeMs + 1, accepted: false }],
    ['within the run time', { laterMs: proofLifetimeMs - 1, accepted: true }],
    ['no run', { runStarted: false, accepted: false }],
    ['confirmation cut short', { tamper: (p) => ({ ...p, confirm: 'AAAA' }), accepted: false }],
    ['share that is no point', { tamper: (p) => ({ ...p, share: encodeBase64(new Uint8Array(65).fill(1)) }), accepted: false }],
    ['share that is no base64', { tamper: (p) => ({ ...p, share: 'not base64!' }), accepted: false }],
  ];

  it.each(cases)('%s', async (_name, c) => {
    let now = 1_000_000;
    const runs = new PendingProofRuns(() => now);
    const forgotten = new PendingProofRuns(() => now);
    const w = await spake2PasswordScalar(PASSWORD, offerPasswordSalt(HOST));
    const share = (c.runStarted ?? true ? runs : forgotten).start(VIEWER, w, HOST);
    let proof = await proveOffer(c.viewerPassword ?? PASSWORD, c.provedBy ?? VIEWER, HOST, share, c.provedSdp ?? SDP);
    if (c.tamper) proof = c.tamper(proof);
    const sdp = c.offeredSdp ?? SDP;
    for (let i = 0; i < (c.earlierChecks ?? 0); i += 1) runs.accepts(VIEWER, proof, sdp);
    now += c.laterMs ?? 0;
    expect(runs.accepts(VIEWER, proof, sdp)).toBe(c.accepted);
    expect(runs.size).toBe(0);
  });

  it('gives one guess per run: the right password after a wrong one is refused', async () => {
    const runs = new PendingProofRuns();
    const share = runs.start(VIEWER, await spake2PasswordScalar(PASSWORD, offerPasswordSalt(HOST)), HOST);
    expect(runs.accepts(VIEWER, await proveOffer('yanlis-parola', VIEWER, HOST, share, SDP), SDP)).toBe(false);
    expect(runs.accepts(VIEWER, await proveOffer(PASSWORD, VIEWER, HOST, share, SDP), SDP)).toBe(false);
  });

  it('keeps its table bounded under a flood of refusals, the oldest making way', async () => {
    let now = 0;
    const runs = new PendingProofRuns(() => now);
    const w = await spake2PasswordScalar(PASSWORD, offerPasswordSalt(HOST));
    for (let i = 0; i < 20; i += 1) runs.start(VIEWER, w, HOST);
    expect(runs.size).toBe(1);
    let last = '';
    const flood = maxPendingProofs + 16;
    for (let i = 0; i < flood; i += 1) {
      now += 1;
      last = runs.start(`FLOOD${1000 + i}`, w, HOST);
      expect(runs.size).toBeLessThanOrEqual(maxPendingProofs);
    }
    expect(runs.size).toBe(maxPendingProofs);
    const newest = `FLOOD${1000 + flood - 1}`;
    expect(runs.accepts(newest, await proveOffer(PASSWORD, newest, HOST, last, SDP), SDP)).toBe(true);
    // Expired runs go with the next refusal.
    now += proofLifetimeMs + 1;
    runs.start(VIEWER, w, HOST);
    expect(runs.size).toBe(1);
  });
});

describe('the viewer', () => {
  it('cannot prove over a description without a fingerprint, nor against a share that is no base64', async () => {
    const runs = new PendingProofRuns();
    const share = runs.start(VIEWER, await spake2PasswordScalar(PASSWORD, offerPasswordSalt(HOST)), HOST);
    await expect(proveOffer(PASSWORD, VIEWER, HOST, share, 'v=0\r\n')).rejects.toThrow('fingerprint');
    await expect(proveOffer(PASSWORD, VIEWER, HOST, '%%%', SDP)).rejects.toThrow();
  });

  it('sends neither the password nor a digest of it', async () => {
    const runs = new PendingProofRuns();
    const share = runs.start(VIEWER, await spake2PasswordScalar(PASSWORD, offerPasswordSalt(HOST)), HOST);
    const text = JSON.stringify(await proveOffer(PASSWORD, VIEWER, HOST, share, SDP));
    expect(text).not.toContain(PASSWORD);
    expect(text).not.toContain(encodeBase64(utf8ToBytes(PASSWORD)));
    expect(text).not.toContain(bytesToHex(utf8ToBytes(PASSWORD)));
  });
});

describe('the scalar cache', () => {
  it('computes again only when the password or the host changes', async () => {
    const cache = new PasswordScalarCache();
    const first = await cache.scalar(PASSWORD, HOST);
    expect(await cache.scalar(PASSWORD, HOST)).toBe(first);
    expect(bytesToHex(first)).toBe(bytesToHex(await spake2PasswordScalar(PASSWORD, offerPasswordSalt(HOST))));
    const changed = await cache.scalar('yeni-parola', HOST);
    expect(bytesToHex(changed)).not.toBe(bytesToHex(first));
    expect(bytesToHex(await cache.scalar('yeni-parola', 'OTHER123'))).not.toBe(bytesToHex(changed));
  });
});
