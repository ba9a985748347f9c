// Ring-VRF aliases: {cases: [{entropy, context}]} (hex) -> [hex32 alias].
// The library exposes aliases only beside a ring proof, so each case proves membership of a
// one-member ring and returns the alias that comes with it.
import vrf from 'verifiablejs/nodejs';

const bytes = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));
const hex = (u) => Buffer.from(u).toString('hex');

export default ({ cases }) =>
  cases.map(({ entropy, context }) => {
    const member = vrf.member_from_entropy(bytes(entropy));
    const members = new Uint8Array([4, ...member]); // SCALE: compact length 1, then the key
    return hex(vrf.one_shot(bytes(entropy), members, bytes(context), new Uint8Array()).alias);
  });
