// Times @scure/sr25519 and @polkadot/util-crypto sign/verify ("substrate" context) on the key and
// messages of bench_sr25519, for comparison with its numbers.
import { load, measure } from './timing.mjs';

const scure = await load('@scure/sr25519');
const { cryptoWaitReady, sr25519PairFromSeed, sr25519Sign, sr25519Verify } =
  await load('@polkadot/util-crypto');
const { hexToU8a } = await load('@polkadot/util');

await cryptoWaitReady();
const seed = hexToU8a('0xe5be9a5092b81bca64be81d212e7f2f9eba183bb7a90954f7b76361f6edb5c0a');
const pair = sr25519PairFromSeed(seed);
const scureSecret = scure.secretFromSeed(seed);
const message = (n) => Uint8Array.from({ length: n }, (_, j) => (j * 7 + 1) & 0xff);

// Runs f for at least `seconds`, returns operations per second.
const rate = (f, seconds = 1) => {
  const { seconds: elapsed, calls } = measure(f, { seconds, warmup: 10, batch: 20 });
  return calls / elapsed;
};

const report = (name, perSecond) =>
  console.log(`${name.padEnd(34)} ${perSecond.toFixed(0).padStart(9)} ops/s  ${(1e6 / perSecond).toFixed(1).padStart(9)} us/op`);

for (const n of [32, 1024]) {
  const m = message(n);
  const scureSig = scure.sign(scureSecret, m);
  const pdSig = sr25519Sign(m, pair);
  report(`scure sign/${n}`, rate(() => scure.sign(scureSecret, m)));
  report(`scure verify/${n}`, rate(() => scure.verify(m, scureSig, pair.publicKey)));
  report(`polkadot sign/${n}`, rate(() => sr25519Sign(m, pair)));
  report(`polkadot verify/${n}`, rate(() => sr25519Verify(m, pdSig, pair.publicKey)));
}
