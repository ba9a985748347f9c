// Times @polkadot-api/substrate-bindings decoding the same metadata bytes as bench_metadata
// (the largest file of @polkadot/types-support, V16, unwrapped to its "meta"-prefixed bytes).
import { decAnyMetadata, metadataBytes } from '../tests/reference/ops/metadata_summary.mjs';
import { measure } from './timing.mjs';

const bytes = metadataBytes('v16/substrate-hex.js');

const time = (f, seconds = 3) => {
  const { seconds: elapsed, calls } = measure(f, { seconds, warmup: 5 });
  return (elapsed * 1e3) / calls;
};

const ms = time(() => decAnyMetadata(bytes));
console.log(`decAnyMetadata (${bytes.length} bytes)`.padEnd(40), `${ms.toFixed(3).padStart(9)} ms/op`);
