// Conversions between the plain secret form (scalar || nonce) and the cofactor-multiplied form
// that the npm libraries use (8 * scalar || nonce).
import { hexToU8a, u8aToHex } from '@polkadot/util';

const toNumberLE = (bytes) => {
  let n = 0n;
  for (let i = bytes.length - 1; i >= 0; i--) n = (n << 8n) | BigInt(bytes[i]);
  return n;
};
const toBytesLE = (n, len) => {
  const out = new Uint8Array(len);
  for (let i = 0; i < len; i++) {
    out[i] = Number(n & 0xffn);
    n >>= 8n;
  }
  return out;
};

// Library form -> plain hex.
export const plainSecret = (secret) => {
  const scalar = toNumberLE(secret.subarray(0, 32));
  if (scalar % 8n !== 0n) throw new Error('library scalar is not a multiple of 8');
  const out = new Uint8Array(64);
  out.set(toBytesLE(scalar / 8n, 32), 0);
  out.set(secret.subarray(32, 64), 32);
  return u8aToHex(out).slice(2);
};

// Plain hex -> library form.
export const librarySecret = (hex) => {
  const plain = hexToU8a(hex);
  const out = new Uint8Array(64);
  out.set(toBytesLE(toNumberLE(plain.subarray(0, 32)) * 8n, 32), 0);
  out.set(plain.subarray(32, 64), 32);
  return out;
};
