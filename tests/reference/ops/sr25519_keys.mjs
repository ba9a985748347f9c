// sr25519 key expansion of 32-byte mini secrets by two libraries. Both return the secret scalar
// multiplied by the cofactor 8; it is divided back here to the plain scalar form.
// Input: { seeds: [hex] }. Output: [{ scure: {public, secret}, polkadot: {public, secret} }].
import { getPublicKey, secretFromSeed } from '@scure/sr25519';
import { cryptoWaitReady, sr25519PairFromSeed } from '@polkadot/util-crypto';
import { hexToU8a, u8aToHex } from '@polkadot/util';
import { plainSecret } from './sr25519_util.mjs';

export default async ({ seeds }) => {
  await cryptoWaitReady();
  return seeds.map((seedHex) => {
    const seed = hexToU8a(seedHex);
    const scureSecret = secretFromSeed(seed);
    const pair = sr25519PairFromSeed(seed);
    return {
      scure: { public: u8aToHex(getPublicKey(scureSecret)).slice(2), secret: plainSecret(scureSecret) },
      polkadot: { public: u8aToHex(pair.publicKey).slice(2), secret: plainSecret(pair.secretKey) },
    };
  });
};
