// SS58 addresses by @polkadot/util-crypto.
//   encode: [{ account (hex), prefix }] -> [address]
//   decode: [address] -> [{ account (hex), prefix }]
import { checkAddressChecksum, decodeAddress, encodeAddress } from '@polkadot/util-crypto';
import { base58Decode } from '@polkadot/util-crypto';
import { hexToU8a, u8aToHex } from '@polkadot/util';

export default ({ encode = [], decode = [] }) => ({
  encoded: encode.map(({ account, prefix }) => encodeAddress(hexToU8a(`0x${account}`), prefix)),
  decoded: decode.map((address) => {
    const account = u8aToHex(decodeAddress(address)).slice(2);
    const [valid, , , prefix] = checkAddressChecksum(base58Decode(address));
    return { account, prefix, valid };
  }),
});
