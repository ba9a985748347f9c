// BLS12-381 G1 by @noble/curves: {muls: [hex k], msms: [{multipliers: [hex m], scalars: [hex k]}]}
// (big-endian integers) -> {muls: [{compressed, uncompressed}] of k*G,
// msms: [compressed sum of k_i * (m_i * G)]}.
import { bls12_381 } from '@noble/curves/bls12-381.js';

const G = bls12_381.G1.Point.BASE;
const ZERO = bls12_381.G1.Point.ZERO;
const big = (h) => BigInt(`0x${h || '0'}`);
// noble refuses zero and out-of-range multipliers; reduce and treat zero separately.
const n = bls12_381.fields.Fr.ORDER;
const times = (p, k) => (k % n === 0n ? ZERO : p.multiply(k % n));

export default ({ muls = [], msms = [] }) => ({
  muls: muls.map((k) => {
    const p = times(G, big(k));
    return { compressed: p.toHex(true), uncompressed: p.toHex(false) };
  }),
  msms: msms.map(({ multipliers, scalars }) =>
    multipliers.reduce((acc, m, i) => acc.add(times(times(G, big(m)), big(scalars[i]))), ZERO)
      .toHex(true)),
});
