// Min and median per benchmark row over the rounds of one scripts/bench run. Reads the run's
// output on stdin: Google Benchmark rows ("BM_x/arg   123 ns   123 ns   1000", any name; the wall time is
// taken) and the node scripts' rows ("name   ...  1.23 us/op" or "us/call").
import { readFileSync } from 'node:fs';

const unit = { ns: 1, us: 1e3, µs: 1e3, ms: 1e6, s: 1e9 };
const rows = new Map();
const add = (name, ns) => {
  if (!rows.has(name)) rows.set(name, []);
  rows.get(name).push(ns);
};
// Rows are named after their benchmark binary ("== bench_x" headers): two binaries may both
// have a BM_Sign.
let binary = '';
for (const line of readFileSync(0, 'utf8').split('\n')) {
  const header = line.match(/^== (bench_\S+)/);
  if (header) binary = header[1];
  let m = line.match(/^(\S+)\s+([\d.]+) (ns|us|ms|s)\s+[\d.]+ (?:ns|us|ms|s)\s+\d+/);
  if (m) {
    add(`${binary} ${m[1]}`, Number(m[2]) * unit[m[3]]);
    continue;
  }
  m = line.match(/^(\S(?:.*?\S)?)\s{2,}.*?([\d.]+) (ns|us|µs|ms)\/(?:op|call)/) ??
    line.match(/^(\S(?:.*?\S)?) +([\d.]+) (ns|us|µs|ms)\/(?:op|call)/);
  if (m) add(`${binary} ${m[1]}`, Number(m[2]) * unit[m[3]]);
}

const show = (ns) =>
  ns >= 1e6 ? `${(ns / 1e6).toFixed(2)} ms` : ns >= 1e3 ? `${(ns / 1e3).toFixed(1)} µs` : `${ns.toFixed(0)} ns`;
const width = Math.max(...[...rows.keys()].map((k) => k.length), 10);
console.log(`${'row'.padEnd(width)}  ${'min'.padStart(10)}  ${'median'.padStart(10)}  rounds`);
for (const [name, values] of rows) {
  values.sort((a, b) => a - b);
  const mid = values.length >> 1;
  const median = values.length % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  console.log(`${name.padEnd(width)}  ${show(values[0]).padStart(10)}  ${show(median).padStart(10)}  ${values.length}`);
}
