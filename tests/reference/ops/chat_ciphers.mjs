// Chat primitives by @noble/ciphers, @noble/hashes and @noble/curves (all hex, no prefix):
//   aes_gcm / chacha: [{ key, nonce, aad, plaintext }] -> [ciphertext || tag]
//   hkdf: [{ salt, ikm, info, length }] -> [okm]   (empty salt: HKDF's zero block)
//   blake2b_keyed: [{ key, data }] -> [32-byte digest]
//   sha256: [data] -> [digest]
//   p256_ecdh: [{ secret, peer }] -> [x-coordinate of secret * peer | "error"]
//   p256_public: [secret] -> [uncompressed SEC1 public key]
import { gcm } from '@noble/ciphers/aes.js';
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { p256 } from '@noble/curves/nist.js';
import { blake2b } from '@noble/hashes/blake2.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';

const toHex = (u8) => Buffer.from(u8).toString('hex');
const b = (h) => new Uint8Array(Buffer.from(h ?? '', 'hex'));

export default ({ aes_gcm = [], chacha = [], hkdf: kdf = [], blake2b_keyed = [], sha256: sha = [],
  p256_ecdh = [], p256_public = [] }) => ({
  aes_gcm: aes_gcm.map((c) => toHex(gcm(b(c.key), b(c.nonce), b(c.aad)).encrypt(b(c.plaintext)))),
  chacha: chacha.map((c) =>
    toHex(chacha20poly1305(b(c.key), b(c.nonce), b(c.aad)).encrypt(b(c.plaintext)))),
  hkdf: kdf.map((c) => toHex(hkdf(sha256, b(c.ikm), c.salt ? b(c.salt) : undefined, b(c.info),
    c.length))),
  blake2b_keyed: blake2b_keyed.map((c) => toHex(blake2b(b(c.data), { key: b(c.key), dkLen: 32 }))),
  sha256: sha.map((d) => toHex(sha256(b(d)))),
  p256_ecdh: p256_ecdh.map((c) => {
    try {
      return toHex(p256.getSharedSecret(b(c.secret), b(c.peer), true).slice(1));
    } catch {
      return 'error';
    }
  }),
  p256_public: p256_public.map((s) => toHex(p256.getPublicKey(b(s), false))),
});
