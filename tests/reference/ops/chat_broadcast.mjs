// The broadcast layer rebuilt from its definitions over @noble and cborg (all hex):
//   unseal: [{ secret, public, ciphertext, wraps: [{ ephemeral, wrapped }] }]
//     -> [{ opened: [index of each wrap that opens to 32 bytes], plaintext }]
//   chain: [{ chain, channel, xid, device, generation, count }]
//     -> [{ message_keys: [...], chain_keys: [...] }]  (chain_keys[n] is the key after n)
//   message: [{ key, channel, generation, seq, aad, ciphertext }] -> [plaintext | "error"]
//   audience: [[{ xid, device, key }]] -> [hash]
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { encode } from 'cborg';

const h = (x) => hexToBytes(x);
const hx = (b) => bytesToHex(b);
const kdf = (ikm, info) => hkdf(sha256, ikm, undefined, info, 32);
function u64be(n) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, BigInt(n), false);
  return b;
}
const cmp = (a, b) => {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return a[i] - b[i];
  return a.length - b.length;
};

function unseal({ secret, public: pub, ciphertext, wraps }) {
  const opened = [];
  let content;
  wraps.forEach(({ ephemeral, wrapped }, i) => {
    const key = kdf(x25519.getSharedSecret(h(secret), h(ephemeral)), utf8ToBytes('sealed-wrap-v1'));
    const nonce = sha256(concatBytes(h(ephemeral), h(pub))).slice(0, 12);
    try {
      const k = chacha20poly1305(key, nonce).decrypt(h(wrapped));
      if (k.length === 32) {
        opened.push(i);
        content ??= k;
      }
    } catch {}
  });
  const body = h(ciphertext);
  const plaintext = content
    ? hx(chacha20poly1305(content, body.slice(0, 12)).decrypt(body.slice(12)))
    : null;
  return { opened, plaintext };
}

function chain({ chain: c, channel, xid, device, generation, count }) {
  const message_keys = [];
  const chain_keys = [];
  let key = h(c);
  for (let n = 0; n < count; n++) {
    message_keys.push(hx(kdf(key, concatBytes(utf8ToBytes('chat.v3.broadcast.message-key'), h(channel),
      h(xid), utf8ToBytes(device), u64be(generation), u64be(n)))));
    key = kdf(key, concatBytes(utf8ToBytes('chat.v3.broadcast.chain-next'), h(channel),
      u64be(generation), u64be(n)));
    chain_keys.push(hx(key));
  }
  return { message_keys, chain_keys };
}

function message({ key, channel, generation, seq, aad, ciphertext }) {
  const nonce = sha256(concatBytes(h(channel), u64be(generation), u64be(seq))).slice(0, 12);
  try {
    return hx(chacha20poly1305(h(key), nonce, h(aad)).decrypt(h(ciphertext)));
  } catch {
    return 'error';
  }
}

function audience(list) {
  const sorted = [...list].sort((a, b) => cmp(h(a.xid), h(b.xid)) ||
    cmp(utf8ToBytes(a.device), utf8ToBytes(b.device)) || cmp(h(a.key), h(b.key)));
  const items = sorted.map((d) => new Map([[0, h(d.xid)], [1, d.device], [2, h(d.key)]]));
  return hx(sha256(encode(items)));
}

export default (input) => ({
  unseal: (input.unseal ?? []).map(unseal),
  chain: (input.chain ?? []).map(chain),
  message: (input.message ?? []).map(message),
  audience: (input.audience ?? []).map(audience),
});
