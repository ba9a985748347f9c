// Ring-proof checks by verifiablejs (small ring domain): {cases: [{proof, members: [hex32],
// context, message}]} (hex) -> [hex32 alias, or null when the library refuses the proof].
import vrf from 'verifiablejs/nodejs';

const bytes = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));
const hex = (u) => Buffer.from(u).toString('hex');

// SCALE Vec<[u8; 32]>: a compact length (one or two bytes below 2^14), then the keys.
function scaleMembers(members) {
  const n = members.length;
  const prefix = n < 64 ? [n << 2] : [((n << 2) | 1) & 0xff, (n << 2) >> 8];
  return new Uint8Array([...prefix, ...members.flatMap((m) => [...bytes(m)])]);
}

export default ({ cases }) =>
  cases.map(({ proof, members, context, message }) => {
    try {
      return hex(vrf.validate(bytes(proof), scaleMembers(members), bytes(context), bytes(message)));
    } catch {
      return null;
    }
  });
