// Deterministic CBOR through cborg, an independent codec, in its strict modes.
//   decode: [hex] -> [{ value, canonical } | { error }]: the typed value (below) and cborg's own
//           RFC 8949 re-encoding of it (bytewise key order), which must equal the input.
//   encode: [typed value] -> [hex]: cborg's RFC 8949 encoding.
// Typed values: { u: "decimal" } unsigned, { n: "decimal" } negative, { b: hex }, { t: text },
// { a: [typed] }, { m: [[typed key, typed value]] }, { s: true | false | null }.
import { decode, encode, rfc8949EncodeOptions } from 'cborg';

const strict = {
  strict: true,
  useMaps: true,
  rejectDuplicateMapKeys: true,
  allowIndefinite: false,
  allowUndefined: false,
  allowNaN: false,
  allowInfinity: false,
};
const encodeOptions = { ...rfc8949EncodeOptions, useMaps: true };

const toHex = (u8) => Buffer.from(u8).toString('hex');
const fromHex = (h) => new Uint8Array(Buffer.from(h, 'hex'));

function describe(v) {
  if (typeof v === 'number' || typeof v === 'bigint') {
    if (typeof v === 'number' && !Number.isInteger(v)) throw new Error('float');
    return v >= 0 ? { u: BigInt(v).toString() } : { n: (-1n - BigInt(v)).toString() };
  }
  if (v instanceof Uint8Array) return { b: toHex(v) };
  if (typeof v === 'string') return { t: v };
  if (Array.isArray(v)) return { a: v.map(describe) };
  if (v instanceof Map) return { m: [...v.entries()].map(([k, x]) => [describe(k), describe(x)]) };
  if (v === true || v === false || v === null) return { s: v };
  throw new Error(`unexpected value ${typeof v}`);
}

function build(t) {
  if ('u' in t) {
    const x = BigInt(t.u);
    return x <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(x) : x;
  }
  if ('n' in t) {
    const x = -1n - BigInt(t.n);
    return x >= BigInt(Number.MIN_SAFE_INTEGER) ? Number(x) : x;
  }
  if ('b' in t) return fromHex(t.b);
  if ('t' in t) return t.t;
  if ('a' in t) return t.a.map(build);
  if ('m' in t) return new Map(t.m.map(([k, v]) => [build(k), build(v)]));
  if ('s' in t) return t.s;
  throw new Error('bad typed value');
}

export default ({ decode: toDecode = [], encode: toEncode = [] }) => ({
  decode: toDecode.map((h) => {
    try {
      const value = decode(fromHex(h), strict);
      return { value: describe(value), canonical: toHex(encode(value, encodeOptions)) };
    } catch (e) {
      return { error: String(e.message ?? e) };
    }
  }),
  encode: toEncode.map((t) => toHex(encode(build(t), encodeOptions))),
});
