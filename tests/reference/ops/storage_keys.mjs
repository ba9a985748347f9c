// Storage keys by @polkadot/util-crypto: {cases: [{pallet, item, keys: [[kitHasher, hex]]}]}
// -> [hex]. Hashers in the kit's numbering: 0 Blake2_128, 1 Blake2_128Concat, 2 Blake2_256,
// 3 Twox64Concat, 4 Twox128, 5 Twox256, 6 Identity.
import { blake2AsU8a, xxhashAsU8a } from '@polkadot/util-crypto';
import { hexToU8a, stringToU8a, u8aConcat, u8aToHex } from '@polkadot/util';

const hashers = [
  (k) => blake2AsU8a(k, 128),
  (k) => u8aConcat(blake2AsU8a(k, 128), k),
  (k) => blake2AsU8a(k, 256),
  (k) => u8aConcat(xxhashAsU8a(k, 64), k),
  (k) => xxhashAsU8a(k, 128),
  (k) => xxhashAsU8a(k, 256),
  (k) => k,
];

export default ({ cases }) =>
  cases.map(({ pallet, item, keys }) =>
    u8aToHex(
      u8aConcat(
        xxhashAsU8a(stringToU8a(pallet), 128),
        xxhashAsU8a(stringToU8a(item), 128),
        ...keys.map(([h, k]) => hashers[h](hexToU8a(k))),
      ),
    ),
  );
