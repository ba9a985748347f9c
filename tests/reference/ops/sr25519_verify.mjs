// Verifies "substrate"-context signatures with both libraries.
// Input: { cases: [{ public, message, signature }] (hex) }. Output: [{ scure, polkadot }] booleans.
import { verify } from '@scure/sr25519';
import { cryptoWaitReady, sr25519Verify } from '@polkadot/util-crypto';
import { hexToU8a } from '@polkadot/util';

const attempt = (f) => {
  try {
    return f();
  } catch {
    return false;
  }
};

export default async ({ cases }) => {
  await cryptoWaitReady();
  return cases.map(({ public: pub, message, signature }) => {
    const [p, m, s] = [hexToU8a(pub), hexToU8a(message), hexToU8a(signature)];
    return {
      scure: attempt(() => verify(m, s, p)),
      polkadot: attempt(() => sr25519Verify(m, s, p)),
    };
  });
};
