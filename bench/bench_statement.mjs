// Times @polkadot/types encoding and decoding the statements of bench_statement (four topics,
// decryption key, channel, sr25519 proof; data 0 B to 64 KiB; both dialects), for comparison.
// Every field is given as bytes, as ours gets them: the data as its SCALE form (compact length,
// then the bytes), built once outside the timing, which Bytes reads with one copy.
import { registry, fieldType } from '../tests/reference/ops/statement.mjs';
import { measure } from './timing.mjs';

// Compact length (below 2^30), then the bytes.
const compactAddLength = (bytes) => {
  const n = bytes.length;
  const prefix = n < 64 ? [n << 2] : n < 1 << 14 ? [((n << 2) | 1) & 0xff, n >> 6]
    : [((n << 2) | 2) & 0xff, (n >> 6) & 0xff, (n >> 14) & 0xff, (n >> 22) & 0xff];
  const out = new Uint8Array(prefix.length + n);
  out.set(prefix);
  out.set(bytes, prefix.length);
  return out;
};
const u8aToHex = (u8) => Buffer.from(u8).toString('hex');

const fill = (n, v) => new Uint8Array(n).fill(v);
const data = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 31) & 0xff);

const rate = (f, seconds = 0.5) => {
  const { seconds: elapsed, calls } = measure(f, { seconds, warmup: 10, batch: 20 });
  return calls / elapsed;
};

const report = (name, perSecond) =>
  console.log(`${name.padEnd(34)} ${perSecond.toFixed(0).padStart(9)} ops/s  ${(1e9 / perSecond).toFixed(0).padStart(9)} ns/op`);

for (const dialect of ['expiry', 'priority']) {
  const type = fieldType(dialect);
  const vec = `Vec<${type}>`;
  const field2 = dialect === 'priority'
    ? { Priority: 7 }
    : { Expiry: ((BigInt(1765000000 + 3600) << 32n) | 7n) };
  for (const n of [0, 64, 1024, 16384, 65536]) {
    const values = [
      { AuthenticityProof: { Sr25519: { signature: fill(64, 0x55), signer: fill(32, 0xcc) } } },
      { DecryptionKey: fill(32, 1) },
      field2,
      { Channel: fill(32, 3) },
      ...[0, 1, 2, 3].map((i) => ({ [`Topic${i + 1}`]: fill(32, 0x40 + i) })),
      ...(n ? [{ Data: compactAddLength(data(n)) }] : []),
    ];
    const encode = () => registry.createType(vec, values.map((v) => registry.createType(type, v))).toU8a();
    const bytes = encode();
    const viaHex = values.map((v) => (v.Data ? { Data: `0x${Buffer.from(data(n)).toString('hex')}` } : v));
    if (u8aToHex(registry.createType(vec, viaHex.map((v) => registry.createType(type, v))).toU8a()) !== u8aToHex(bytes))
      throw new Error(`data given as bytes encodes differently (${n} B)`);
    report(`polkadot-types encode/${n}/${dialect}`, rate(encode));
    report(`polkadot-types decode/${n}/${dialect}`, rate(() => registry.createType(vec, bytes)));
  }
}
