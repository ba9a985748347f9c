// A chat-request fixture document checked by independent libraries: its sr25519 signature over
// its signing payload by @scure/sr25519, and the statement it describes (count, sr25519 proof,
// then the payload's fields) decoded by @polkadot/types through the statement oracle.
// Input: { dialect: 'priority'|'expiry', fixture: document, fieldCount: number }.
// Output: { signature: bool, fields: [field] } (fields as the statement oracle writes them).
import * as sr from '@scure/sr25519';
import { hexToBytes } from '@noble/hashes/utils.js';
import statement from './statement.mjs';

const b = (h) => hexToBytes(h.replace(/^0x/, ''));
const plain = (h) => h.replace(/^0x/, '');

export default ({ dialect, fixture, fieldCount }) => {
  const signature = sr.verify(b(fixture.signablePayloadHex), b(fixture.signatureHex),
                              b(fixture.pubkeyHex));
  // Field counts of kit statements stay below 64: a one-byte compact.
  const count = (fieldCount << 2).toString(16).padStart(2, '0');
  const whole = count + '0000' + plain(fixture.signatureHex) + plain(fixture.pubkeyHex) +
                plain(fixture.signablePayloadHex);
  const { decoded } = statement({ dialect, decode: [whole] });
  return { signature, fields: decoded[0] };
};
