// Compact<u128> encodings by @polkadot/types: {values: [decimal text]} -> [{value, hex, decoded}].
import { TypeRegistry } from '@polkadot/types';
import { u8aToHex, hexToU8a } from '@polkadot/util';

export default ({ values }) => {
  const registry = new TypeRegistry();
  return values.map((value) => {
    const encoded = registry.createType('Compact<u128>', value).toU8a();
    const decoded = registry.createType('Compact<u128>', hexToU8a(u8aToHex(encoded)));
    return { value, hex: u8aToHex(encoded), decoded: decoded.toBigInt().toString() };
  });
};
