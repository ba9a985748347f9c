// The third-generation chat derivations, rebuilt from their definitions over @noble.
// Input: { x25519: [{scalar, u}], ed25519: [{seed, message}], x3dh: [{dh_secrets...}],
//          ratchet: [{shared, room, ixid, idev, rxid, rdev, steps}], xid: [key],
//          nonce: [{xid, seq, epoch}] } (all hex; any list may be missing).
import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';

const h = (x) => hexToBytes(x);
const hx = (b) => bytesToHex(b);
const kdf = (ikm, info) => hkdf(sha256, ikm, undefined, info, 32);

function u32le(n) {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setUint32(0, n, true);
  return b;
}
function u64le(n) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, BigInt(n), true);
  return b;
}
const item = (bytes) => concatBytes(u32le(bytes.length), bytes);

function deriveSecret(input, label, c, extra) {
  const info = concatBytes(
    item(utf8ToBytes(label)), item(h(c.room)), item(h(c.ixid)), item(utf8ToBytes(c.idev)),
    item(h(c.rxid)), item(utf8ToBytes(c.rdev)), item(utf8ToBytes(extra)));
  return kdf(input, info);
}
const step = (key, label, seq) => kdf(key, concatBytes(item(utf8ToBytes(label)), u64le(seq)));
const P = 'chat.v3.ratchet.bootstrap_symmetric_v1.';

function ratchet(c) {
  const root = deriveSecret(h(c.shared), P + 'root', c, '');
  const i2r = deriveSecret(root, P + 'chain', c, 'initiator_to_recipient');
  const r2i = deriveSecret(root, P + 'chain', c, 'recipient_to_initiator');
  const keys = (chain) => {
    const out = [];
    for (let n = 0; n < c.steps; n++) {
      out.push(hx(step(chain, P + 'message_key', n)));
      chain = step(chain, P + 'next_chain_key', n);
    }
    return out;
  };
  return { root: hx(root), i2r: hx(i2r), r2i: hx(r2i), i2r_keys: keys(i2r), r2i_keys: keys(r2i) };
}

// The responder's view: DH terms from secrets, then the shared secret and room id.
function x3dh(c) {
  const dh = (s, p) => x25519.getSharedSecret(h(s), h(p));
  const terms = [dh(c.spk, c.ik_a), dh(c.ik_b, c.ek_a), dh(c.spk, c.ek_a)];
  if (c.otk) terms.push(dh(c.otk, c.ek_a));
  const shared = kdf(concatBytes(...terms), utf8ToBytes('chat/x3dh/v1'));
  return { shared: hx(shared), room: hx(kdf(shared, utf8ToBytes('chat/x3dh/room_id'))) };
}

export default async (input) => {
  const out = {};
  out.x25519 = (input.x25519 ?? []).map(({ scalar, u }) => ({
    public: hx(x25519.getPublicKey(h(scalar))),
    shared: hx(x25519.getSharedSecret(h(scalar), h(u))),
  }));
  out.ed25519 = (input.ed25519 ?? []).map(({ seed, message }) => {
    const pub = ed25519.getPublicKey(h(seed));
    const sig = ed25519.sign(h(message), h(seed));
    return { public: hx(pub), signature: hx(sig) };
  });
  out.x3dh = (input.x3dh ?? []).map(x3dh);
  out.ratchet = (input.ratchet ?? []).map(ratchet);
  out.xid = (input.xid ?? []).map((key) =>
    hx(sha256(concatBytes(h('d99c5682025820'), h(key)))));
  out.nonce = (input.nonce ?? []).map(({ xid, seq, epoch }) =>
    hx(sha256(concatBytes(u32le(32), h(xid), u64le(seq), u64le(epoch))).slice(0, 12)));
  return out;
};
