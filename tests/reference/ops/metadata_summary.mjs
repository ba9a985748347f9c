// Summaries of real runtime metadata files decoded by @polkadot-api/substrate-bindings:
// {files: [path relative to @polkadot/types-support/metadata]} -> [summary | {error}].
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { decAnyMetadata } from '@polkadot-api/substrate-bindings';
import { compactFromU8a, hexToU8a } from '@polkadot/util';

const require = createRequire(import.meta.url);
const root = join(dirname(require.resolve('@polkadot/types-support/package.json')), 'metadata');

// The kit numbers hashers differently from the metadata format.
const kitHasher = {
  Blake2128: 0, Blake2128Concat: 1, Blake2256: 2, Twox64Concat: 3, Twox128: 4, Twox256: 5,
  Identity: 6,
};

const hexOf = (file) => readFileSync(join(root, file), 'utf8').match(/'(0x[0-9a-f]*)'/)[1];

function summarise(hex) {
  const { metadata } = decAnyMetadata(hex);
  const version = Number(metadata.tag.slice(1));
  const md = metadata.value;
  const pallets = md.pallets.map((p) => {
    const callRef = p.calls === undefined ? undefined : version >= 16 ? p.calls.type : p.calls;
    const callType = callRef === undefined ? undefined : md.lookup[callRef];
    const calls =
      callType && callType.def.tag === 'variant'
        ? callType.def.value.map((v) => [v.name, v.index])
        : [];
    const storage = (p.storage ? p.storage.items : []).map((item) => ({
      name: item.name,
      hashers: item.type.tag === 'map' ? item.type.value.hashers.map((h) => kitHasher[h.tag]) : [],
    }));
    const views = version >= 16 ? p.viewFns.map((f) => ({ name: f.name, id: f.id })) : [];
    return { name: p.name, index: p.index, calls, storage, views };
  });
  let extensions;
  if (version < 16) {
    extensions = md.extrinsic.signedExtensions.map((e) => e.identifier);
  } else {
    const byVersion = md.extrinsic.signedExtensionsByVersion;
    let chosen = byVersion.find(([k]) => k === 4);
    if (!chosen && byVersion.length) chosen = byVersion.reduce((a, b) => (b[0] > a[0] ? b : a));
    extensions = chosen
      ? chosen[1]
          .filter((i) => i < md.extrinsic.signedExtensions.length)
          .map((i) => md.extrinsic.signedExtensions[i].identifier)
      : [];
  }
  const apis = version >= 15 ? md.apis.map((a) => a.name) : null;
  return { version, pallets, extensions, apis };
}

// {hexes: [metadata hex]} summarises given bytes instead, with each transaction extension's
// value and implicit type ids as well.
export default ({ files, hexes }) =>
  (hexes ?? files).map((item) => {
    try {
      if (!hexes) return summarise(hexOf(item));
      const out = summarise(item);
      const md = decAnyMetadata(item).metadata.value;
      out.extensionTypes = md.extrinsic.signedExtensions.map((e) => [
        e.identifier, e.type, e.additionalSigned ?? e.implicit]);
      return out;
    } catch (e) {
      return { error: String(e) };
    }
  });

// The bytes a node's state_getMetadata returns: files holding the runtime call's
// Option<OpaqueMetadata> answer are unwrapped to the "meta"-prefixed bytes inside.
const metadataBytes = (file) => {
  const bytes = hexToU8a(hexOf(file));
  if (bytes[0] === 0x6d) return bytes;
  const [offset, length] = compactFromU8a(bytes.subarray(1));
  return bytes.subarray(1 + offset, 1 + offset + Number(length));
};

export { decAnyMetadata, metadataBytes };
