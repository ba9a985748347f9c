// Ring-VRF signature checks: {cases: [{signature, message, member}]} (hex) -> [bool].
import vrf from 'verifiablejs/nodejs';

const bytes = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));

export default ({ cases }) =>
  cases.map(({ signature, message, member }) => {
    try {
      return vrf.verify_signature(bytes(signature), bytes(message), bytes(member)) === true;
    } catch {
      return false;
    }
  });
