// What the bench_*.mjs scripts share: loading the pinned reference libraries and the timing loop.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const require = createRequire(new URL('../tests/reference/package.json', import.meta.url));

// Imports a package as tests/reference installed it.
export const load = (name) => import(pathToFileURL(require.resolve(name)).href);

// Calls f `warmup` times, then `batch` calls at a time until at least `seconds` have passed.
// Returns the seconds that passed and the calls timed.
export const measure = (f, { seconds, warmup, batch = 1 }) => {
  for (let i = 0; i < warmup; i++) f();
  let calls = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < seconds) {
    for (let i = 0; i < batch; i++) f();
    calls += batch;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  return { seconds: elapsed, calls };
};
