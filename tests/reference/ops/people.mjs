// People-chain records and registration payloads by @polkadot/types.
// Input: { consumers: [{ identifierKey, fullUsername: text|null, liteUsername,
//                        credibility: null | { id, timestamp: decimal text } }],
//          attest: [{ candidate, candidateSignature, ringVrfKey, proofOfOwnership,
//                     consumerRegistrationSignature, identifierKey, username,
//                     extraPayload: hex|null }],
//          resources: [{ candidate, attester, identifierKey, name }],
//          lite: [{ first, second }] }  (bytes as hex, no prefix)
// Output: { consumers: [hex], attest: [hex], resources: [hex], lite: [hex] } (no prefix).
import { TypeRegistry } from '@polkadot/types';
import { hexToU8a, stringToU8a, u8aConcat, u8aToHex } from '@polkadot/util';

const registry = new TypeRegistry();
registry.register({
  Credibility: { _enum: { Lite: 'Null', Person: { id: '[u8;32]', timestamp: 'u64' } } },
  ConsumerInfo: {
    identifierKey: '[u8;65]',
    fullUsername: 'Option<Bytes>',
    liteUsername: 'Bytes',
    credibility: 'Credibility',
  },
  MultiSignatureSr: { _enum: { Ed25519: '[u8;64]', Sr25519: '[u8;64]' } },
  ConsumerRegistration: {
    signature: 'MultiSignatureSr',
    candidate: '[u8;32]',
    identifierKey: '[u8;65]',
    username: 'Bytes',
  },
  AttestArgs: {
    candidate: '[u8;32]',
    candidateSignature: 'MultiSignatureSr',
    ringVrfKey: '[u8;32]',
    proofOfOwnership: '[u8;96]',
    consumerRegistration: 'Option<ConsumerRegistration>',
    extraPayload: 'Option<Bytes>',
  },
  ResourcesPayload: {
    candidate: '[u8;32]',
    attester: '[u8;32]',
    identifierKey: '[u8;65]',
    name: 'Bytes',
    trailer: 'u8',
  },
});

const b = (hex) => hexToU8a(`0x${hex ?? ''}`);
// A byte string as itself (a Uint8Array given to Bytes would be read as already encoded).
const bytes = (u8a) => registry.createType('Bytes', u8aToHex(u8a));
const out = (t) => u8aToHex(t.toU8a()).slice(2);

export default ({ consumers = [], attest = [], resources = [], lite = [] }) => ({
  consumers: consumers.map((c) =>
    out(registry.createType('ConsumerInfo', {
      identifierKey: b(c.identifierKey),
      fullUsername: c.fullUsername === null ? null : bytes(stringToU8a(c.fullUsername)),
      liteUsername: bytes(stringToU8a(c.liteUsername)),
      credibility: c.credibility === null
        ? { Lite: null }
        : { Person: { id: b(c.credibility.id), timestamp: BigInt(c.credibility.timestamp) } },
    }))),
  attest: attest.map((a) =>
    out(registry.createType('AttestArgs', {
      candidate: b(a.candidate),
      candidateSignature: { Sr25519: b(a.candidateSignature) },
      ringVrfKey: b(a.ringVrfKey),
      proofOfOwnership: b(a.proofOfOwnership),
      consumerRegistration: {
        signature: { Sr25519: b(a.consumerRegistrationSignature) },
        candidate: b(a.candidate),
        identifierKey: b(a.identifierKey),
        username: bytes(stringToU8a(a.username)),
      },
      extraPayload: a.extraPayload === null ? null : bytes(b(a.extraPayload)),
    }))),
  resources: resources.map((r) =>
    out(registry.createType('ResourcesPayload', {
      candidate: b(r.candidate),
      attester: b(r.attester),
      identifierKey: b(r.identifierKey),
      name: bytes(stringToU8a(r.name)),
      trailer: 0,
    }))),
  lite: lite.map(({ first, second }) =>
    u8aToHex(u8aConcat(stringToU8a('pop:people-lite:register using'), b(first), b(second))).slice(2)),
});
