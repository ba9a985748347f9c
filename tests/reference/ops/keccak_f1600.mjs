// The Keccak-f[1600] permutation (24 rounds). Input: { states: [hex of 200 bytes] }.
// Output: the permuted states as hex.
import { keccakP } from '@noble/hashes/sha3.js';
import { hexToU8a, u8aToHex } from '@polkadot/util';

export default ({ states }) =>
  states.map((hex) => {
    const bytes = hexToU8a(hex);
    const words = new Uint32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + 200));
    keccakP(words, 24);
    return u8aToHex(new Uint8Array(words.buffer)).slice(2);
  });
