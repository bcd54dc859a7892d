import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import { confirmationMatches, Spake2, spake2PasswordScalar } from './spake2';

// RFC 9382, appendix B: the first two vectors (empty aad); the program's tests check the same.
const KNOWN_ANSWERS = [
  {
    name: 'server and client',
    idA: 'server',
    idB: 'client',
    w: '2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f',
    x: '43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729',
    y: 'dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be',
    shareA:
      '04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede5f912c',
    shareB:
      '0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b7',
    sharedKey: '0e0672dc86f8e45565d338b0540abe69',
    confirmationA: '58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0',
    confirmationB: 'd3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b',
  },
  {
    name: 'no identity A',
    idA: '',
    idB: 'client',
    w: '0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae',
    x: '403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b',
    y: '903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065',
    shareA: '',
    shareB: '',
    sharedKey: '642f05c473c2cd79909f9a841e2f30a7',
    confirmationA: '47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b',
    confirmationB: '3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df',
  },
];

describe('SPAKE2-P256-SHA256-HKDF-HMAC', () => {
  it.each(KNOWN_ANSWERS)('computes the published values: $name', (v) => {
    const a = Spake2.start('A', hexToBytes(v.w), v.idA, v.idB, hexToBytes(v.x));
    const b = Spake2.start('B', hexToBytes(v.w), v.idA, v.idB, hexToBytes(v.y));
    if (v.shareA) expect(bytesToHex(a.share)).toBe(v.shareA);
    if (v.shareB) expect(bytesToHex(b.share)).toBe(v.shareB);
    for (const keys of [a.finish(b.share, new Uint8Array()), b.finish(a.share, new Uint8Array())]) {
      expect(bytesToHex(keys.sharedKey)).toBe(v.sharedKey);
      expect(bytesToHex(keys.confirmationA)).toBe(v.confirmationA);
      expect(bytesToHex(keys.confirmationB)).toBe(v.confirmationB);
    }
  });

  it.each([
    { name: 'same password, same fingerprint', passwordA: 'gözetimsiz-e2e', aadB: 'fp:AA', agree: true },
    { name: 'wrong password', passwordA: 'gözetimsiz-e2f', aadB: 'fp:AA', agree: false },
    { name: 'changed fingerprint', passwordA: 'gözetimsiz-e2e', aadB: 'fp:AB', agree: false },
  ])('confirms only with the same password and aad: $name', async ({ passwordA, aadB, agree }) => {
    const salt = 'parlune unattended password:SERVICE1';
    const a = Spake2.start('A', await spake2PasswordScalar(passwordA, salt), 'VIEWER12', 'SERVICE1');
    const b = Spake2.start('B', await spake2PasswordScalar('gözetimsiz-e2e', salt), 'VIEWER12', 'SERVICE1');
    const keysA = a.finish(b.share, utf8ToBytes('fp:AA'));
    const keysB = b.finish(a.share, utf8ToBytes(aadB));
    expect(confirmationMatches(keysB.confirmationA, keysA.confirmationA)).toBe(agree);
    expect(confirmationMatches(keysA.confirmationB, keysB.confirmationB)).toBe(agree);
  });

  it('refuses shares that are no point', async () => {
    const w = await spake2PasswordScalar('gözetimsiz-e2e', 'salt');
    const b = Spake2.start('B', w, 'a', 'b');
    const offCurve = b.share.slice();
    offCurve[64] ^= 1;
    for (const share of [new Uint8Array(), new Uint8Array(65), offCurve, b.share.slice(0, 33)]) {
      expect(() => Spake2.start('A', w, 'a', 'b').finish(share, new Uint8Array())).toThrow();
    }
  });

  it('computes the password scalar the program computes', async () => {
    // The same value is checked by tests/identity/spake2_test.cpp.
    const w = await spake2PasswordScalar('gözetimsiz-e2e', 'parlune unattended password:SERVICE1');
    expect(bytesToHex(w)).toBe('4b2772a0369267c389e8489a4fc139a7ee8f6671e9b1bc5cdb77e7ea505862d5');
  });

  it('starts each run with a fresh scalar', async () => {
    const w = await spake2PasswordScalar('gözetimsiz-e2e', 'salt');
    expect(bytesToHex(Spake2.start('A', w, 'a', 'b').share)).not.toBe(bytesToHex(Spake2.start('A', w, 'a', 'b').share));
  });
});
