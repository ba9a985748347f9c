// SCALE Compact<u32> by @polkadot/types: encode values, decode hex.
import { TypeRegistry } from '@polkadot/types';
import { hexToU8a, u8aToHex } from '@polkadot/util';

const registry = new TypeRegistry();

export default ({ encode = [], decode = [] }) => ({
  encoded: encode.map((v) => u8aToHex(registry.createType('Compact<u32>', v).toU8a()).slice(2)),
  decoded: decode.map((h) => {
    const c = registry.createType('Compact<u32>', hexToU8a(`0x${h}`));
    return { value: c.toNumber(), length: c.encodedLength };
  }),
});
