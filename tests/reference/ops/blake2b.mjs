// BLAKE2b by @noble/hashes: [{ data, key?, outLen }] (hex, no prefix) -> [hex digest].
// Topic derivations are hashes of compact(label length) ++ label ++ account ++ suffix, with the
// compact length from @polkadot/util.
import { blake2b } from '@noble/hashes/blake2.js';
import { compactToU8a, hexToU8a, stringToU8a, u8aConcat, u8aToHex } from '@polkadot/util';

const bytes = (hex) => hexToU8a(`0x${hex ?? ''}`);
const hex = (u8a) => u8aToHex(u8a).slice(2);

export default ({ hashes = [], topics = [] }) => ({
  hashes: hashes.map(({ data, key, outLen }) =>
    hex(blake2b(bytes(data), key ? { key: bytes(key), dkLen: outLen } : { dkLen: outLen }))),
  topics: topics.map(({ label, account, suffix }) => {
    const l = stringToU8a(label);
    return hex(blake2b(u8aConcat(compactToU8a(l.length), l, bytes(account), bytes(suffix)),
      { dkLen: 32 }));
  }),
});
