// Key pairs of secret URIs as the keyring derives them ("//Alice" alone means the development
// phrase). Input: { uris: [text] }. Output: [{ public, secret (plain hex) }] or { error }.
import { Keyring } from '@polkadot/keyring';
import { cryptoWaitReady, keyExtractSuri, keyFromPath, mnemonicToMiniSecret, sr25519PairFromSeed } from '@polkadot/util-crypto';
import { hexToU8a, u8aToHex } from '@polkadot/util';
import { DEV_PHRASE } from '@polkadot/keyring';
import { plainSecret } from './sr25519_util.mjs';

export default async ({ uris }) => {
  await cryptoWaitReady();
  const keyring = new Keyring({ type: 'sr25519' });
  return uris.map((uri) => {
    try {
      const full = uri.startsWith('//') ? `${DEV_PHRASE}${uri}` : uri;
      const { password, path, phrase } = keyExtractSuri(full);
      const seed = phrase.startsWith('0x') ? hexToU8a(phrase) : mnemonicToMiniSecret(phrase, password);
      const pair = keyFromPath(sr25519PairFromSeed(seed), path, 'sr25519');
      const keyringPublic = u8aToHex(keyring.addFromUri(uri).publicKey).slice(2);
      return { public: u8aToHex(pair.publicKey).slice(2), keyring_public: keyringPublic, secret: plainSecret(pair.secretKey) };
    } catch (e) {
      return { error: String(e.message ?? e) };
    }
  });
};
