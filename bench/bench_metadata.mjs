// Times @polkadot-api/substrate-bindings decoding the same metadata bytes as bench_metadata
// (the largest file of @polkadot/types-support, V16, unwrapped to its "meta"-prefixed bytes).
import { decAnyMetadata, metadataBytes } from '../tests/reference/ops/metadata_summary.mjs';

const bytes = metadataBytes('v16/substrate-hex.js');

const time = (f, seconds = 3) => {
  for (let i = 0; i < 5; i++) f();
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < seconds) {
    f();
    n += 1;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  return (elapsed * 1e3) / n;
};

const ms = time(() => decAnyMetadata(bytes));
console.log(`decAnyMetadata (${bytes.length} bytes)`.padEnd(40), `${ms.toFixed(3).padStart(9)} ms/op`);
