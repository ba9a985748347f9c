// Merlin transcripts driven by a list of operations.
// Input: { cases: [{ label, ops: [{ append: label, message: hex } | { challenge: label, length }] }] }
// (labels are text). Output: per case, the hex of every challenge in order.
import { __tests } from '@scure/sr25519';
import { hexToU8a, u8aToHex } from '@polkadot/util';

const { Merlin } = __tests;

export default ({ cases }) =>
  cases.map(({ label, ops }) => {
    const t = new Merlin(label);
    const out = [];
    for (const op of ops) {
      if (op.append !== undefined) t.appendMessage(op.append, hexToU8a(op.message));
      else out.push(u8aToHex(t.challengeBytes(op.challenge, op.length)).slice(2));
    }
    return out;
  });
