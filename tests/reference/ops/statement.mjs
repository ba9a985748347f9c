// Statement-store statements by @polkadot/types, over a registry of the statement's field types.
// Field 2 is Priority(u32) or Expiry(u64) by dialect. Fields travel as plain JSON:
//   { type: 'Proof', kind: 'Sr25519'|'Ed25519'|'Secp256k1Ecdsa', signature, signer }
//   { type: 'Proof', kind: 'OnChain', who, blockHash, event }           (event: decimal text)
//   { type: 'DecryptionKey'|'Channel'|'Topic1'..'Topic4'|'Data', value } (hex, no prefix)
//   { type: 'Priority', value: number } | { type: 'Expiry', value: decimal text }
// Input: { dialect: 'priority'|'expiry', encode: [[field]], decode: [hex] }.
// Output: { encoded: [{ statement, payload }], decoded: [[field]] }; payload is the fields
// without the proof, without the count.
import { TypeRegistry } from '@polkadot/types';
import { hexToU8a, u8aConcat, u8aToHex } from '@polkadot/util';

export const registry = new TypeRegistry();
const field = (name, type) => ({
  _enum: {
    AuthenticityProof: 'StatementProof',
    DecryptionKey: '[u8;32]',
    [name]: type,
    Channel: '[u8;32]',
    Topic1: '[u8;32]',
    Topic2: '[u8;32]',
    Topic3: '[u8;32]',
    Topic4: '[u8;32]',
    Data: 'Bytes',
  },
});
registry.register({
  StatementProof: {
    _enum: {
      Sr25519: { signature: '[u8;64]', signer: '[u8;32]' },
      Ed25519: { signature: '[u8;64]', signer: '[u8;32]' },
      Secp256k1Ecdsa: { signature: '[u8;65]', signer: '[u8;33]' },
      OnChain: { who: '[u8;32]', blockHash: '[u8;32]', event: 'u64' },
    },
  },
  StatementFieldPriority: field('Priority', 'u32'),
  StatementFieldExpiry: field('Expiry', 'u64'),
});

export const fieldType = (dialect) =>
  dialect === 'priority' ? 'StatementFieldPriority' : 'StatementFieldExpiry';

const u8a = (hex) => hexToU8a(`0x${hex}`);
const hex = (bytes) => u8aToHex(bytes).slice(2);

export function toTypesValue(f) {
  switch (f.type) {
    case 'Proof': {
      const body = f.kind === 'OnChain'
        ? { who: u8a(f.who), blockHash: u8a(f.blockHash), event: BigInt(f.event) }
        : { signature: u8a(f.signature), signer: u8a(f.signer) };
      return { AuthenticityProof: { [f.kind]: body } };
    }
    case 'Priority':
      return { Priority: f.value };
    case 'Expiry':
      return { Expiry: BigInt(f.value) };
    default:
      // A hex text is taken as the raw bytes (a Uint8Array would be read as SCALE for Bytes).
      return { [f.type]: `0x${f.value}` };
  }
}

function fromTypesValue(e) {
  const v = e.value;
  switch (e.type) {
    case 'AuthenticityProof': {
      const body = v.value;
      if (v.type === 'OnChain') {
        return {
          type: 'Proof', kind: 'OnChain', who: hex(body.who.toU8a()),
          blockHash: hex(body.blockHash.toU8a()), event: body.event.toBigInt().toString(),
        };
      }
      return {
        type: 'Proof', kind: v.type, signature: hex(body.signature.toU8a()),
        signer: hex(body.signer.toU8a()),
      };
    }
    case 'Priority':
      return { type: 'Priority', value: v.toNumber() };
    case 'Expiry':
      return { type: 'Expiry', value: v.toBigInt().toString() };
    case 'Data':
      return { type: 'Data', value: hex(v.toU8a(true)) };
    default:
      return { type: e.type, value: hex(v.toU8a()) };
  }
}

export default ({ dialect, encode = [], decode = [] }) => {
  const type = fieldType(dialect);
  return {
    encoded: encode.map((fields) => {
      const typed = fields.map((f) => registry.createType(type, toTypesValue(f)));
      const statement = registry.createType(`Vec<${type}>`, typed).toU8a();
      const payload = u8aConcat(...typed.filter((t) => !t.isAuthenticityProof).map((t) => t.toU8a()));
      return { statement: hex(statement), payload: hex(payload) };
    }),
    decoded: decode.map((h) => {
      const v = registry.createType(`Vec<${type}>`, u8a(h));
      if (v.encodedLength !== h.length / 2) throw new Error(`trailing bytes in ${h.slice(0, 16)}`);
      return v.map(fromTypesValue);
    }),
  };
};
