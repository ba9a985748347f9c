// BIP-32 reference values from @scure/bip32. Input: [{ seed: hex, path }].
// Output per case: { key, chain, pub } hex, or { error } when the library refuses.
import { HDKey } from '@scure/bip32';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';

export default (cases) =>
  cases.map(({ seed, path }) => {
    try {
      const k = HDKey.fromMasterSeed(hexToBytes(seed)).derive(path);
      return {
        key: bytesToHex(k.privateKey),
        chain: bytesToHex(k.chainCode),
        pub: bytesToHex(k.publicKey),
      };
    } catch (e) {
      return { error: String(e.message ?? e) };
    }
  });
