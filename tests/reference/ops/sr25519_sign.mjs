// Signs with the "substrate" context by both libraries.
// Input: { secret: plain hex (scalar || nonce), public: hex, messages: [hex] }.
// Output: [{ scure: hex, polkadot: hex }] per message.
import { sign } from '@scure/sr25519';
import { cryptoWaitReady, sr25519Sign } from '@polkadot/util-crypto';
import { hexToU8a, u8aToHex } from '@polkadot/util';
import { librarySecret } from './sr25519_util.mjs';

export default async ({ secret, public: publicHex, messages }) => {
  await cryptoWaitReady();
  const secretKey = librarySecret(secret);
  const publicKey = hexToU8a(publicHex);
  return messages.map((m) => {
    const message = hexToU8a(m);
    return {
      scure: u8aToHex(sign(secretKey, message)).slice(2),
      polkadot: u8aToHex(sr25519Sign(message, { publicKey, secretKey })).slice(2),
    };
  });
};
