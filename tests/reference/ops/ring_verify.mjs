// An independent ring-proof verifier for both ring domains, built only on @noble/curves
// (BLS12-381 G1/G2, pairings, multi-scalar multiplication, the scalar field) and @noble/hashes
// (SHAKE128): it rebuilds the ring's column commitments and the transcript, recomputes the
// quotient's value from the constraints and runs the batched KZG opening check.
// {srs: path of the powers-of-tau file, cases: [{domain: 'small' | 'full', members: [hex32],
// proof: hex788}]} -> [bool].
import { bls12_381 } from '@noble/curves/bls12-381.js';
import { pippenger } from '@noble/curves/abstract/curve.js';
import { shake128 } from '@noble/hashes/sha3.js';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';

const Fr = bls12_381.fields.Fr; // the Bandersnatch base field
const G1 = bls12_381.G1.Point;
const G2 = bls12_381.G2.Point;
const r = Fr.ORDER;

const bytes = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const beInt = (b) => BigInt(`0x${Buffer.from(b).toString('hex') || '0'}`);
const leInt = (b) => beInt(Uint8Array.from(b).reverse());
const le32 = (v) => {
  const out = new Uint8Array(32);
  for (let i = 0; i < 32; i++) out[i] = Number((v >> BigInt(8 * i)) & 0xffn);
  return out;
};
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) {
    out.set(p, o);
    o += p.length;
  }
  return out;
};
const u32be = (n) => Uint8Array.of(n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
const ascii = (s) => new TextEncoder().encode(s);

// Bandersnatch (twisted Edwards, a = -5).
const A = Fr.neg(5n);
const D = 45022363124591815672509500913686876175488063829319466900776701791074614335719n;
const B = {
  x: 6150229251051246713677296363717454238956877613358614224171740096471278798312n,
  y: 28442734166467795856797249030329035618871580593056783094884474814923353898473n,
};
const SEED = {
  x: 37805570861274048643170021838972902516980894313648523898085159469000338764576n,
  y: 14738305321141000190236674389841754997202271418876976886494444739226156422510n,
};
const PAD = {
  x: 26287722405578650394504321825321286533153045350760430979437739593351290020913n,
  y: 19058981610000167534379068105702216971787064146691007947119244515951752366738n,
};
function teAdd(p, q) {
  const t = Fr.mul(D, Fr.mul(Fr.mul(p.x, q.x), Fr.mul(p.y, q.y)));
  return {
    x: Fr.div(Fr.add(Fr.mul(p.x, q.y), Fr.mul(p.y, q.x)), Fr.add(1n, t)),
    y: Fr.div(Fr.sub(Fr.mul(p.y, q.y), Fr.mul(A, Fr.mul(p.x, q.x))), Fr.sub(1n, t)),
  };
}
function teDecode(b) {
  const flag = (b[31] & 0x80) !== 0;
  const yb = Uint8Array.from(b);
  yb[31] &= 0x7f;
  const y = leInt(yb);
  if (y >= r) throw new Error('non-canonical y');
  const y2 = Fr.sqr(y);
  const x2 = Fr.div(Fr.sub(1n, y2), Fr.sub(A, Fr.mul(D, y2)));
  let x = Fr.sqrt(x2); // throws for non-squares
  if ((x > (r - 1n) / 2n) !== flag) x = Fr.neg(x);
  return { x, y };
}

// The n-th roots of unity and the inverse FFT.
const ROOT = 10238227357739495823651030575849232062558860180284477541189508159991286009131n;
const omegaOf = (n) => Fr.pow(ROOT, 2n ** 32n / BigInt(n));
function ifft(values) {
  const n = values.length;
  const a = values.slice();
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) [a[i], a[j]] = [a[j], a[i]];
  }
  const winv = Fr.inv(omegaOf(n));
  for (let m = 1; m < n; m <<= 1) {
    const wm = Fr.pow(winv, BigInt(n / (2 * m)));
    const tw = [1n];
    for (let j = 1; j < m; j++) tw.push(Fr.mul(tw[j - 1], wm));
    for (let k = 0; k < n; k += 2 * m)
      for (let j = 0; j < m; j++) {
        const v = Fr.mul(a[k + j + m], tw[j]);
        a[k + j + m] = Fr.sub(a[k + j], v);
        a[k + j] = Fr.add(a[k + j], v);
      }
  }
  const ninv = Fr.inv(BigInt(n));
  return a.map((v) => Fr.mul(v, ninv));
}

// The reference string's G1 powers (parsed once per size) and the KZG verifier key.
let srsPoints = [];
function srsPrefix(path, count) {
  if (srsPoints.length >= count) return srsPoints.slice(0, count);
  const data = readFileSync(path);
  srsPoints = [];
  for (let i = 0; i < count; i++) {
    const o = 8 + 96 * i;
    srsPoints.push(G1.fromAffine({ x: beInt(data.subarray(o, o + 48)), y: beInt(data.subarray(o + 48, o + 96)) }));
  }
  return srsPoints;
}
const G2_HEX =
  '13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e' +
  '024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8' +
  '0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab3f370d275cec1da1aaa9075ff05f79be' +
  '0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c923ac9cc3baca289e193548608b82801';
const TAU_G2_HEX =
  '116b2250fc4b3098ccadf9ec58526aecf307d21e233f65110554ee04460f72a616f4d070941b0796de5defda29196e40' +
  '013645b8518e5568e75d320da8b83a87e12406956b9c74491ee5ecf06dc297ba1186016209d78fd832c16ef62fc49eff' +
  '0bc832fb878c2f66addd846aa85954b856c3bc70d87344f9006889e58eb0ec5734151f99b9a5b653e991247ad506d0fb' +
  '12db3e2e8318b647537f00e6b702fc8526e8c9101a7b7cbc410fbf8f6021f2e45393c8696431c1a6fcc7f5a7d90ab999';
const g2 = G2.fromHex(G2_HEX);
const tauG2 = G2.fromHex(TAU_G2_HEX);
const g1 = G1.BASE;

// The transcript: SHAKE128 over labels and messages, each followed by its u32 length.
class Transcript {
  constructor(label) {
    this.parts = [];
    this.label(label);
  }
  label(l) {
    const b = ascii(l);
    this.parts.push(b, u32be(b.length));
  }
  add(l, msg) {
    this.label(l);
    this.parts.push(msg, u32be(msg.length));
  }
  challenge(l) {
    this.label(l);
    this.parts.push(ascii('challenge'));
    const out = shake128(concat(...this.parts), { dkLen: 48 });
    this.parts.push(u32be(9));
    return Fr.create(beInt(out));
  }
}

const msm = (points, scalars) => pippenger(G1, points, scalars);
const commit = (srs, coeffs) => msm(srs.slice(0, coeffs.length), coeffs);
const ser = (p) => p.toBytes(false);

const commitCache = new Map(); // selector commitments per domain size
const SIZES = { small: 512, full: 16384 };

function verify(srsPath, { domain, members, proof }) {
  const n = SIZES[domain];
  const K = n - 257;
  const all = bytes(proof);
  if (all.length !== 788 || members.length > K || members.length === 0) return false;
  const instance = teDecode(all.subarray(32, 64));
  const rp = all.subarray(192, 784);
  let o = 0;
  const take = (len) => rp.subarray(o, (o += len));
  const [cb, cip, cax, cay] = [0, 1, 2, 3].map(() => G1.fromBytes(take(48)));
  const evals = [...Array(7)].map(() => leInt(take(32)));
  const cq = G1.fromBytes(take(48));
  const linEval = leInt(take(32));
  const w1 = G1.fromBytes(take(48));
  const w2 = G1.fromBytes(take(48));
  if ([...evals, linEval].some((v) => v >= r)) return false;

  // Fixed columns from the ring alone.
  const srs = srsPrefix(srsPath, n);
  const pts = members.map((m) => teDecode(bytes(m)));
  while (pts.length < K) pts.push(PAD);
  let pw = B;
  for (let j = 0; j < 253; j++) {
    pts.push(pw);
    const x2 = Fr.sqr(pw.x), y2 = Fr.sqr(pw.y), ax2 = Fr.mul(A, x2);
    pw = {
      x: Fr.div(Fr.mul(2n, Fr.mul(pw.x, pw.y)), Fr.add(ax2, y2)),
      y: Fr.div(Fr.sub(y2, ax2), Fr.sub(2n, Fr.add(ax2, y2))),
    };
  }
  while (pts.length < n) pts.push({ x: 0n, y: 0n });
  const cpx = commit(srs, ifft(pts.map((p) => p.x)));
  const cpy = commit(srs, ifft(pts.map((p) => p.y)));
  if (!commitCache.has(n)) commitCache.set(n, commit(srs, ifft([...Array(n)].map((_, i) => (i < K ? 1n : 0n)))));
  const csel = commitCache.get(n);

  const t = new Transcript('Bandersnatch_SHA-512_ELL2');
  t.add('vk', concat(ser(g1), g2.toBytes(false), tauG2.toBytes(false), ser(cpx), ser(cpy), ser(csel)));
  t.add('instance', concat(le32(instance.x), le32(instance.y)));
  t.add('committed_cols', concat(ser(cb), ser(cip), ser(cax), ser(cay)));
  const alpha = [...Array(7)].map(() => t.challenge('constraints_aggregation'));
  t.add('quotient', ser(cq));
  const zeta = t.challenge('evaluation_point');
  t.add('register_evaluations', concat(...evals.map(le32)));
  t.add('shifted_linearization_evaluation', le32(linEval));
  const nu = [...Array(8)].map(() => t.challenge('kzg_aggregation'));

  // The quotient's value at zeta from the constraints without their shifted terms.
  const [px, py, sel, b, ip, ax, ay] = evals;
  const omega = omegaOf(n);
  const wAt = (i) => Fr.pow(omega, BigInt(i));
  const lastPoint = wAt(n - 4);
  const nl = Fr.sub(zeta, lastPoint);
  const zn1 = Fr.sub(Fr.pow(zeta, BigInt(n)), 1n);
  const lagrange = (j) => Fr.div(Fr.mul(wAt(j), zn1), Fr.mul(BigInt(n), Fr.sub(zeta, wAt(j))));
  const l0 = lagrange(0), lLast = lagrange(n - 4);
  const end = teAdd(SEED, instance);
  const notB = Fr.sub(1n, b);
  const c = [
    Fr.mul(Fr.neg(Fr.add(ip, Fr.mul(sel, b))), nl),
    Fr.mul(Fr.neg(Fr.add(Fr.mul(b, Fr.add(Fr.mul(ax, ay), Fr.mul(py, px))), Fr.mul(notB, ax))), nl),
    Fr.mul(Fr.neg(Fr.add(Fr.mul(b, Fr.sub(Fr.mul(ax, ay), Fr.mul(px, py))), Fr.mul(notB, ay))), nl),
    Fr.mul(b, notB),
    Fr.add(Fr.mul(l0, Fr.sub(ax, SEED.x)), Fr.mul(lLast, Fr.sub(ax, end.x))),
    Fr.add(Fr.mul(l0, Fr.sub(ay, SEED.y)), Fr.mul(lLast, Fr.sub(ay, end.y))),
    Fr.add(Fr.mul(l0, ip), Fr.mul(lLast, Fr.sub(ip, 1n))),
  ];
  const agg = c.reduce((s, ci, i) => Fr.add(s, Fr.mul(alpha[i], ci)), linEval);
  const zk = [n - 3, n - 2, n - 1].reduce((s, i) => Fr.mul(s, Fr.sub(zeta, wAt(i))), 1n);
  const qZeta = Fr.div(Fr.mul(agg, zk), zn1);

  // Batched KZG: e(sum r_i (C_i - y_i G + x_i W_i), g2) = e(sum r_i W_i, tau g2).
  const cols = [cpx, cpy, csel, cb, cip, cax, cay, cq];
  const values = [...evals, qZeta];
  const cAgg = msm(cols, nu);
  const yAgg = values.reduce((s, v, i) => Fr.add(s, Fr.mul(nu[i], v)), 0n);
  const c1x = Fr.mul(Fr.add(Fr.mul(b, Fr.add(Fr.mul(ay, py), Fr.mul(A, Fr.mul(ax, px)))), notB), nl);
  const c2y = Fr.mul(Fr.add(Fr.mul(b, Fr.sub(Fr.mul(ax, py), Fr.mul(px, ay))), notB), nl);
  const cLin = msm([cip, cax, cay], [Fr.mul(alpha[0], nl), Fr.mul(alpha[1], c1x), Fr.mul(alpha[2], c2y)]);
  const zetaOmega = Fr.mul(zeta, omega);
  const r1 = beInt(randomBytes(16)) || 1n;
  const part = (cm, y, x, w) => cm.subtract(y === 0n ? G1.ZERO : g1.multiply(y)).add(x === 0n ? G1.ZERO : w.multiply(x));
  const acc = part(cAgg, yAgg, zeta, w1).add(part(cLin, linEval, zetaOmega, w2).multiply(r1));
  const wSum = w1.add(w2.multiply(r1));
  const lhs = bls12_381.pairingBatch([
    { g1: acc, g2 },
    { g1: wSum.negate(), g2: tauG2 },
  ]);
  return bls12_381.fields.Fp12.eql(lhs, bls12_381.fields.Fp12.ONE);
}

export default ({ srs, cases }) =>
  cases.map((cs) => {
    try {
      return verify(srs, cs);
    } catch {
      return false;
    }
  });
