// System.Events values encoded by @polkadot/types with a real runtime's metadata.
// Input: {file (under @polkadot/types-support/metadata), lists: [[record]]}, each record {
//   phase: {ApplyExtrinsic: n} | "Finalization" | "Initialization",
//   pallet: "System" (a RuntimeEvent variant name), event: {Variant: {fields}}   -- typed event
//   or palletIndex, eventIndex, fields: [{type, value}]                          -- raw fields
//   topics: [hex32]}
// Output per list: {events: hex, systemIndex, records: [{fields: hex of the event's fields,
//   offset: where they start in the list}]}
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { Metadata, TypeRegistry } from '@polkadot/types';
import { compactFromU8a, compactToU8a, hexToU8a, u8aConcat, u8aToHex } from '@polkadot/util';

const require = createRequire(import.meta.url);
const root = join(dirname(require.resolve('@polkadot/types-support/package.json')), 'metadata');

function metadataHex(file) {
  const hex = readFileSync(join(root, file), 'utf8').match(/'(0x[0-9a-f]*)'/)[1];
  if (hex.startsWith('0x6d657461')) return hex;
  const u8a = hexToU8a(hex); // Option<OpaqueMetadata>: tag, compact length, bytes
  const [offset, length] = compactFromU8a(u8a.subarray(1));
  return u8aToHex(u8a.subarray(1 + offset, 1 + offset + Number(length)));
}

export default ({ file, lists }) => {
  const registry = new TypeRegistry();
  const metadata = new Metadata(registry, metadataHex(file));
  registry.setMetadata(metadata);
  const types = metadata.asLatest.lookup.types;
  const byPath = (path) => types.find((t) => t.type.path.map(String).join('::') === path);
  const runtimeEvent = types.find(
    (t) => t.type.path.length && t.type.path[t.type.path.length - 1].toString() === 'RuntimeEvent',
  );
  const phaseType = registry.createLookupType(byPath('frame_system::Phase').id.toNumber());
  const pallets = runtimeEvent.type.def.asVariant.variants;
  const system = pallets.find((v) => v.name.toString() === 'System').index.toNumber();
  return lists.map((records) => {
  const out = [];
  const parts = [compactToU8a(records.length)];
  let offset = parts[0].length;
  for (const r of records) {
    let head;
    let fields;
    if (r.pallet !== undefined) {
      const variant = pallets.find((v) => v.name.toString() === r.pallet);
      const eventType = registry.createLookupType(variant.fields[0].type.toNumber());
      const encoded = registry.createType(eventType, r.event).toU8a();
      head = new Uint8Array([variant.index.toNumber(), encoded[0]]);
      fields = encoded.subarray(1);
    } else {
      head = new Uint8Array([r.palletIndex, r.eventIndex]);
      fields = u8aConcat(...r.fields.map((f) => registry.createType(f.type, f.value).toU8a()));
    }
    const phase = registry.createType(phaseType, r.phase).toU8a();
    offset += phase.length + head.length;
    out.push({ fields: u8aToHex(fields), offset });
    const topics = registry.createType('Vec<H256>', r.topics || []).toU8a();
    offset += fields.length + topics.length;
    parts.push(phase, head, fields, topics);
  }
  return { events: u8aToHex(u8aConcat(...parts)), systemIndex: system, records: out };
  });
};
