// Seeds for the fuzz targets from the fixtures the tests already use: the reference oracles
// (tests/reference/ops), the reference packages' runtime metadata and the published vectors in
// ../shared/vectors. Writes <out>/<target>/<n> files; nothing is copied into the repository.
// Usage: node tests/fuzz/seeds.mjs <out dir>
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const ops = join(root, 'tests', 'reference', 'ops');
const shared = join(root, '..', 'shared', 'vectors');
// Modules by URL: import() reads a path as one, where a % in the checkout's path is an escape.
const load = (path) => import(pathToFileURL(path).href);
const op = async (name, input) => (await load(join(ops, `${name}.mjs`))).default(input);
const require = createRequire(join(root, 'tests', 'reference', 'package.json'));
const metadataDir = join(dirname(require.resolve('@polkadot/types-support/package.json')), 'metadata');

const out = process.argv[2];
if (!out) {
  process.stderr.write('usage: node seeds.mjs <out dir>\n');
  process.exit(2);
}

const bytes = (hex) => Buffer.from(hex.replace(/^0x/, ''), 'hex');
const text = (s) => Buffer.from(s, 'utf8');
const json = (v) => text(JSON.stringify(v));
const fill = (n, b) => b.repeat(n);

// sr25519 key pair of //Alice and signatures by the reference libraries.
const [alice] = await op('sr25519_suri', { uris: ['//Alice'] });
const sign = async (messages) =>
  (await op('sr25519_sign', { secret: alice.secret, public: alice.public, messages })).map(
    (s) => s.scure,
  );

// Statements in both dialects, one with a real sr25519 proof over its payload.
async function statements() {
  const result = [];
  for (const dialect of ['priority', 'expiry']) {
    const second = dialect === 'priority' ? { type: 'Priority', value: 7 } : { type: 'Expiry', value: '1700000000' };
    const plain = [
      second,
      { type: 'Topic1', value: fill(32, '11') },
      { type: 'Channel', value: fill(32, '22') },
      { type: 'Data', value: '68656c6c6f' },
    ];
    const { encoded } = await op('statement', { dialect, encode: [plain] });
    const [signature] = await sign([encoded[0].payload]);
    const proof = { type: 'Proof', kind: 'Sr25519', signature, signer: alice.public.replace(/^0x/, '') };
    const others = [
      [proof, ...plain],
      [{ type: 'Proof', kind: 'Ed25519', signature: fill(64, '33'), signer: fill(32, '44') }, second],
      [{ type: 'Proof', kind: 'Secp256k1Ecdsa', signature: fill(65, '55'), signer: fill(33, '66') }],
      [{ type: 'Proof', kind: 'OnChain', who: fill(32, '77'), blockHash: fill(32, '88'), event: '3' }, second],
      [{ type: 'DecryptionKey', value: fill(32, '99') }, { type: 'Topic2', value: fill(32, 'aa') }],
      plain,
    ];
    const signed = await op('statement', { dialect, encode: others });
    for (const s of signed.encoded) result.push({ dialect, hex: s.statement });
  }
  return result;
}

// SCALE compact of a non-negative integer below 2^53.
function compact(n) {
  if (n < 64) return [n << 2];
  if (n < 1 << 14) return [((n << 2) | 1) & 0xff, n >> 6];
  if (n < 2 ** 30) return [((n << 2) | 2) & 0xff, (n >> 6) & 0xff, (n >> 14) & 0xff, (n >>> 22) & 0xff];
  const le = [];
  for (let v = BigInt(n); v > 0n; v >>= 8n) le.push(Number(v & 0xffn));
  return [((le.length - 4) << 2) | 3, ...le];
}

// Crafted metadata whose counts claim every remaining byte (the allocation bombs of the
// decoder's memory test): a type path of empty texts, and counts nested three deep.
function claimingMetadata(size, nested) {
  const b = [...text('meta'), 14];
  const claim = () => {
    let width = 1;
    while (compact(size - b.length - width).length !== width) width++;
    b.push(...compact(size - b.length - width));
  };
  claim(); // types
  if (nested) {
    b.push(0, 0, 0, 1); // id, path, parameters, variant definition
    claim(); // variants
    b.push(0); // the first variant's name
  } else {
    b.push(0); // id
  }
  claim(); // path segments, or the first variant's fields
  const out = Buffer.alloc(size);
  out.set(b);
  return out;
}

function metadataHex(file) {
  return readFileSync(join(metadataDir, file), 'utf8').match(/'(0x[0-9a-f]*)'/)[1];
}

// JSON-RPC replies, and the deeply nested text of the nesting-limit regression (a reader that
// recursed over it would overflow the stack).
const deep = (n) => text(`{"jsonrpc":"2.0","id":1,"result":${'['.repeat(n)}${']'.repeat(n)}}`);
const replies = () => [
  json({ jsonrpc: '2.0', id: 1, result: `0x${fill(32, '12')}` }),
  json({ jsonrpc: '2.0', id: 2, result: { block: { header: { number: '0x10' }, extrinsics: ['0x0400'] } } }),
  json({ jsonrpc: '2.0', id: 3, error: { code: -32601, message: 'Method not found' } }),
  json({ jsonrpc: '2.0', id: 4, result: null }),
  json({ jsonrpc: '2.0', id: 5, result: [1, 2.5, true, 'x\u00e9\ud83d\ude00'] }),
  deep(100000),
  deep(65),
];

const targets = {
  async statement() {
    return (await statements()).map((s) => bytes(s.hex));
  },
  async statement_proof() {
    return (await statements()).map((s) => bytes(s.hex));
  },
  async notification() {
    // The target reads each text in both dialects.
    const all = await statements();
    const seeds = [];
    for (const dialect of ['priority', 'expiry']) {
      const hexes = all.filter((s) => s.dialect === dialect).map((s) => `0x${s.hex}`);
      const params = (result) => ({ jsonrpc: '2.0', method: 'statement_statement', params: { subscription: 'a1', result } });
      seeds.push(json(params({ event: 'newStatements', data: { statements: hexes } })));
      seeds.push(json(params({ newStatements: { statements: hexes.slice(0, 1) } })));
      seeds.push(json(params({ statements: hexes.slice(1, 3) })));
    }
    seeds.push(text('{"jsonrpc":"2.0","id":1,"result":"a1"}'));
    seeds.push(deep(100000));
    return seeds;
  },
  async rpc_reply() {
    return replies();
  },
  async reply() {
    return [...replies(), ...(await targets.notification())];
  },
  async ss58() {
    const encode = [0, 2, 42, 63, 64, 1000, 16383].map((prefix) => ({ account: alice.public.replace(/^0x/, ''), prefix }));
    return (await op('ss58', { encode })).encoded.map(text);
  },
  async text() {
    return ['', '0x', '0x00ff', 'deadBEEF', `0x${fill(32, 'a5')}`, '0x0', 'caf\u00e9 \ud83d\ude00'].map(text);
  },
  async base58() {
    const encode = ['', '00', '0000ff', alice.public.replace(/^0x/, ''), fill(40, '7f')];
    return (await op('base58', { encode })).encoded.map(text);
  },
  async compact() {
    const values = ['0', '1', '63', '64', '16383', '16384', '1073741823', '1073741824', '4294967295', '4294967296'];
    return (await op('scale_compact', { values })).map((v) => bytes(v.hex));
  },
  async reader() {
    const values = ['0', '63', '16384', '1073741824', '340282366920938463463374607431768211455'];
    const compacts = (await op('scale_compact', { values })).map((v) => bytes(v.hex));
    // Operation bytes as the target reads them: 6 = compact, 10 = byte string, 11 = text.
    return compacts.map((c) => Buffer.concat([Buffer.from([6]), c, Buffer.from([10, 8]), text('ab'), Buffer.from([11, 4, 0x68, 0x69])]));
  },
  async metadata() {
    const crafted = [claimingMetadata(1 << 16, false), claimingMetadata(1 << 16, true)];
    return [...crafted, ...['v14/substrate-contracts-node-hex.js', 'v15/asset-hub-polkadot-hex.js', 'v16/substrate-hex.js'].map(
      (f) => {
        const raw = bytes(metadataHex(f));
        if (raw.subarray(0, 4).toString() === 'meta') return raw;
        // Option<OpaqueMetadata> as the runtime call answers: tag, compact length, bytes.
        const mode = raw[1] & 3;
        const skip = 1 + (mode === 0 ? 1 : mode === 1 ? 2 : mode === 2 ? 4 : 1 + (raw[1] >> 2) + 4);
        return raw.subarray(skip);
      },
    )];
  },
  async event_walk() {
    const file = 'v14/polkadot-hex.js';
    const record = (n, event) => ({ phase: { ApplyExtrinsic: n }, pallet: 'System', event, topics: [] });
    const success = { ExtrinsicSuccess: { dispatchInfo: { weight: { refTime: 1, proofSize: 2 }, class: 'Normal', paysFee: 'Yes' } } };
    const failed = {
      ExtrinsicFailed: {
        dispatchError: { Module: { index: 5, error: '0x01000000' } },
        dispatchInfo: { weight: { refTime: 1, proofSize: 2 }, class: 'Normal', paysFee: 'Yes' },
      },
    };
    const lists = [[record(0, success)], [record(0, success), record(1, failed)], [record(1, failed), { ...record(0, success), phase: 'Finalization' }]];
    const all = await op('system_events', { file, lists });
    return all.flatMap((l, i) => [0, 1].map((index) => Buffer.concat([Buffer.from([index]), bytes(l.events)])));
  },
  async paired_session() {
    const good = {
      address: '5Fpaired', session_key: '00112233445566778899AABBCCDDEEFF', identity_pubkey: fill(32, 'cc'),
      p256_pubkey: `04${fill(64, 'dd')}`, display_name: 'Tablet',
    };
    const { display_name: _, ...noName } = good;
    return [json(good), json(noName), json({ ...good, session_key: 'zz' }), text('[]')];
  },
  async verify() {
    const messages = ['', '68656c6c6f', fill(100, '5a')];
    const signatures = await sign(messages);
    return messages.map((m, i) => Buffer.concat([bytes(alice.public), bytes(signatures[i]), bytes(m)]));
  },
  async suri() {
    return [
      '//Alice', '//Bob//stash', '//Alice///secret', `0x${fill(32, '01')}//0`,
      'bottom drive obey lake curtain smoke basket hold race lonely fit walk//polkadot//1',
      'legal winner thank year wave sausage worth useful legal winner thank yellow///pw',
    ].map(text);
  },
  async mnemonic() {
    const entropy = ['00000000000000000000000000000000', '7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f', fill(32, 'ff'), fill(24, '80')];
    const { phrases } = await op('bip39', { entropy, validate: [], seeds: [] });
    return [...(phrases ?? []).map(text), text('  Abandon  abandon\tabandon abandon abandon abandon abandon abandon abandon abandon abandon about ')];
  },
  async point() {
    const seeds = [];
    for (const kind of ['ietf', 'pedersen']) {
      const vectors = JSON.parse(readFileSync(join(shared, 'ring-vrf', `bandersnatch_sha-512_ell2_${kind}.json`), 'utf8'));
      for (const v of vectors.slice(0, 3)) for (const f of ['pk', 'gamma', 'h']) if (v[f]) seeds.push(bytes(v[f]));
    }
    return seeds;
  },
  async signature() {
    const samples = JSON.parse(readFileSync(join(shared, 'ring-vrf', 'verifiablejs-1.2.0-samples.json'), 'utf8'));
    const members = new Map(samples.member_keys.map((m) => [m.entropy_byte, m.member]));
    return samples.signatures
      .filter((s) => members.has(s.entropy_byte))
      .slice(0, 6)
      .map((s) => Buffer.concat([bytes(members.get(s.entropy_byte)), bytes(s.signature_96), text(s.message_utf8)]));
  },
  async dcbor() {
    const examples = JSON.parse(readFileSync(join(shared, 'cbor', 'appendix_a.json'), 'utf8'));
    return examples.map((e) => bytes(e.hex));
  },
  async g1_decode() {
    // Compressed (48 bytes) then uncompressed (96): the target reads both forms off the front.
    const { muls } = await op('bls_g1', { muls: ['0', '1', '2', 'ffffffffffffffff'], msms: [] });
    return muls.flatMap((m) => [bytes(m.compressed), bytes(m.uncompressed)]);
  },
  async node_reply() {
    // state_getStorage replies holding the People chain's records, as the resolvers read them.
    const records = await targets.people_records();
    const storage = (result) => json({ jsonrpc: '2.0', id: 1, result });
    return [...records.map((r) => storage(`0x${r.toString('hex')}`)), storage(`0x${fill(32, '5a')}`), storage(null), ...replies()];
  },
  async metadata_scan() {
    // The stand-in People chain's runtime metadata, with and without the pallets scanned for.
    const { buildMetadata } = await load(join(root, 'tests', 'standin', 'people-chain', 'metadata.mjs'));
    return [buildMetadata(), buildMetadata({ sudo: false, peopleLite: false })].map((m) => Buffer.from(m.toU8a()));
  },
  async tx() {
    // The target's first byte picks the decoder: 0 validity, 1 extrinsic over metadata, 2 watch
    // frames (one a line), 3 alias proofs.
    const { buildMetadata } = await load(join(root, 'tests', 'standin', 'coinage-chain', 'metadata.mjs'));
    const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b; };
    const tags = (list) => Buffer.concat([Buffer.from(compact(list.length)), ...list.map((t) => Buffer.concat([Buffer.from(compact(t.length)), t]))]);
    const valid = Buffer.concat([Buffer.from([0]), u64(7), tags([text('req')]), tags([text('prov'), text('x')]), u64(64), Buffer.from([1])]);
    const frames = [
      { jsonrpc: '2.0', id: 1, result: 's1' },
      { jsonrpc: '2.0', method: 'author_extrinsicUpdate', params: { subscription: 's1', result: 'ready' } },
      { jsonrpc: '2.0', method: 'author_extrinsicUpdate', params: { subscription: 's1', result: { inBlock: `0x${fill(32, '01')}` } } },
      { jsonrpc: '2.0', method: 'author_extrinsicUpdate', params: { subscription: 's1', result: { finalized: `0x${fill(32, '01')}` } } },
    ].map((f) => JSON.stringify(f)).join('\n');
    return [
      Buffer.concat([Buffer.from([0]), valid]),
      Buffer.from([0, 1, 0, 10]), // Invalid(Custom(...))
      Buffer.from([0, 1, 1, 0]), // Unknown(CannotLookup)
      Buffer.concat([Buffer.from([1]), buildMetadata()]),
      Buffer.concat([Buffer.from([2]), text(frames)]),
      Buffer.concat([Buffer.from([3]), Buffer.from(fill(96, '0c'), 'hex')]),
    ];
  },
  async wallet() {
    // The target's first byte picks the decoder (0 coin record, 1 ring status, 2 legacy recycler
    // state, 3 recycler location, 5 view-function result, 6 account list, else the recovery file).
    const tagged = (tag, bytesList) => Buffer.from([tag, ...bytesList]);
    return [
      tagged(0, [3, 0x10, 0x00, 0xff]),
      tagged(1, [5, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0]),
      tagged(2, new Array(48).fill(0)),
      tagged(3, [3, 1, 0, 0, 0, 2, 0, 0, 0]),
      tagged(5, [0, 8, 1, 2, 9]),
      tagged(6, [8, ...new Array(64).fill(7)]),
      Buffer.concat([Buffer.from([4]), text('{\n  "coins": [],\n  "vouchers": [],\n  "scanned_up_to": 0\n}')]),
    ];
  },
  async people_records() {
    const consumers = [
      { identifierKey: fill(65, '01'), fullUsername: 'alice.dot', liteUsername: 'alice', credibility: null },
      { identifierKey: fill(65, '02'), fullUsername: null, liteUsername: 'bob', credibility: { id: fill(32, '07'), timestamp: '1700000000' } },
    ];
    return (await op('people', { consumers, attest: [], resources: [], lite: [] })).consumers.map(bytes);
  },
};

for (const [name, make] of Object.entries(targets)) {
  const dir = join(out, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const seeds = await make();
  seeds.forEach((s, i) => writeFileSync(join(dir, `seed-${i}`), s));
}
