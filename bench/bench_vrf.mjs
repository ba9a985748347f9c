// Times the reference ring-VRF library (verifiablejs, WebAssembly) on the inputs of bench_vrf.
// It has no standalone alias call: its alias comes with a ring proof (one_shot, one-member ring),
// so that line times alias + proof and is not comparable with BM_Alias. The "alias" line is:
// sign(entropy, context), whose first 32 bytes are the VRF output for the context, then the
// output hash (SHA-512 of suite, 0x03, output, 0x00; the alias is its first 32 bytes). It gives
// the alias (checked below against one_shot's) but also proves, so it bounds the peer's cost
// from above.
import { createHash } from 'node:crypto';
import { measure } from './timing.mjs';

const lib = new URL('../tests/reference/node_modules/verifiablejs/pkg-nodejs/verifiablejs.js', import.meta.url);
const { default: vrf } = await import(lib.href);

const entropy = new Uint8Array(32).fill(7);
const context = new Uint8Array(32).fill(0xc0);

function time(name, fn, minMs = 1000) {
  const { seconds, calls: n } = measure(fn, { seconds: minMs / 1e3, warmup: 3 });
  const us = (seconds * 1e6) / n;
  console.log(`${name.padEnd(28)} ${us.toFixed(1).padStart(12)} us/call  (${n} calls)`);
}

time('member_from_entropy', () => vrf.member_from_entropy(entropy));
const member = vrf.member_from_entropy(entropy);
const members = new Uint8Array([4, ...member]);
time('one_shot (alias + proof)', () => vrf.one_shot(entropy, members, context, new Uint8Array()), 3000);
const alias = () => {
  const output = vrf.sign(entropy, context).subarray(0, 32);
  const h = createHash('sha512').update('Bandersnatch_SHA-512_ELL2').update(Uint8Array.of(3));
  return h.update(output).update(Uint8Array.of(0)).digest().subarray(0, 32);
};
const expected = vrf.one_shot(entropy, members, context, new Uint8Array()).alias;
if (Buffer.compare(alias(), Buffer.from(expected)) !== 0) throw new Error('alias from sign differs');
time('alias (sign + output hash)', alias);
// The ring of BM_RingProof/full:0/members:255: entropy [i, 0x5c x 31], the prover in the middle.
{
  const ringEntropy = (i) => {
    const e = new Uint8Array(32).fill(0x5c);
    e[0] = i & 0xff;
    e[1] = i >> 8;
    return e;
  };
  const keys = [...Array(255)].map((_, i) => vrf.member_from_entropy(ringEntropy(i)));
  const ring = new Uint8Array([((255 << 2) | 1) & 0xff, (255 << 2) >> 8, ...keys.flatMap((k) => [...k])]);
  time('one_shot, ring of 255', () => vrf.one_shot(ringEntropy(127), ring, context, new Uint8Array()), 5000);
}
for (const size of [32, 1024]) {
  const message = new Uint8Array(size).fill(0x61);
  time(`sign/${size}`, () => vrf.sign(entropy, message));
}
