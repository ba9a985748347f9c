// Ring-VRF member keys: {entropies: [hex32]} -> [hex32 member key].
import vrf from 'verifiablejs/nodejs';

const bytes = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));
const hex = (u) => Buffer.from(u).toString('hex');

export default ({ entropies }) => entropies.map((e) => hex(vrf.member_from_entropy(bytes(e))));
