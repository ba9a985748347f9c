// Attestation materials rechecked from their mnemonics alone: account id (root "wallet" key),
// P-256 identifier key and ring-VRF member key recomputed with the wallet_keys oracle
// (@scure/*, @noble/*) and verifiablejs; the two sr25519 signatures verified by @scure/sr25519
// over the lite-person and resources payloads (rebuilt here from their byte layout), the ring-VRF
// signature by verifiablejs.
// Input: { materials: [material document], attester: hex32 (no prefix) }.
// Output: [{ accountId, identifierKey, ringVrfKey, candidateSignature,
//            consumerRegistrationSignature, proofOfOwnership: bool }].
import * as sr from '@scure/sr25519';
import vrf from 'verifiablejs/nodejs';
import { concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import walletKeys from './wallet_keys.mjs';

const b = (h) => hexToBytes(h.replace(/^0x/, ''));
const same = (x, y) => Buffer.from(x).equals(Buffer.from(y));

// SCALE compact length (names here are far below 2^30).
const compact = (n) => {
  if (n < 64) return Uint8Array.of(n << 2);
  if (n < 1 << 14) return Uint8Array.of(((n << 2) | 1) & 0xff, (n << 2) >> 8);
  const v = (n << 2) | 2;
  return Uint8Array.of(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
};

export default ({ materials, attester }) =>
  materials.map((m) => {
    const [keys] = walletKeys({ phrases: [m.mnemonic] }).keys;
    const account = b(keys.wallet_public);
    const member = vrf.member_from_entropy(b(keys.entropy));
    const lite = concatBytes(utf8ToBytes('pop:people-lite:register using'), account, member);
    const name = utf8ToBytes(m.fullUsername.split('.')[0]);
    const resources = concatBytes(account, b(attester), b(keys.p256_public), compact(name.length),
                                  name, Uint8Array.of(0));
    let proof = false;
    try {
      proof = vrf.verify_signature(b(m.proofOfOwnership), lite, member) === true;
    } catch {
      proof = false;
    }
    return {
      accountId: same(account, b(m.accountIdHex)),
      identifierKey: same(b(keys.p256_public), b(m.identifierKey)),
      ringVrfKey: same(member, b(m.ringVrfKey)),
      candidateSignature: sr.verify(lite, b(m.candidateSignature), account),
      consumerRegistrationSignature: sr.verify(resources, b(m.consumerRegistrationSignature),
                                               account),
      proofOfOwnership: proof,
    };
  });
