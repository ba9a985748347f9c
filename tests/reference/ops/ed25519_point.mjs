// Ed25519 point decoding by @noble/curves: [hex key] -> [{ decodes, canonical }]:
// decodes: Point.fromBytes(key, zip215 = true) succeeds (y read modulo p, any sign bit);
// canonical: Point.fromBytes(key, zip215 = false) succeeds (RFC 8032 form).
import { ed25519 } from '@noble/curves/ed25519.js';

const tryPoint = (bytes, zip215) => {
  try {
    ed25519.Point.fromBytes(bytes, zip215);
    return true;
  } catch {
    return false;
  }
};

export default (keys) => keys.map((h) => {
  const bytes = new Uint8Array(Buffer.from(h, 'hex'));
  return { decodes: tryPoint(bytes, true), canonical: tryPoint(bytes, false) };
});
