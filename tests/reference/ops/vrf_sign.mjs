// Ring-VRF plain signatures: {cases: [{entropy, message}]} (hex) -> [hex96 signature].
import vrf from 'verifiablejs/nodejs';

const bytes = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));
const hex = (u) => Buffer.from(u).toString('hex');

export default ({ cases }) => cases.map(({ entropy, message }) => hex(vrf.sign(bytes(entropy), bytes(message))));
