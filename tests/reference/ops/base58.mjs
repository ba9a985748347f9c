// Base58 (Bitcoin alphabet, no checksum) by @scure/base.
import { base58 } from '@scure/base';
import { hexToU8a } from '@polkadot/util';

export default ({ encode }) => ({
  encoded: encode.map((hex) => base58.encode(hexToU8a(hex.length ? `0x${hex}` : '0x'))),
});
