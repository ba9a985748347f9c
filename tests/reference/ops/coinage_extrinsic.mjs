// Decodes Coinage extrinsics with @polkadot/types (and checks version-4 signatures with
// @scure/sr25519) through the stand-in node's decoder.
// Input: { metadata: "0x…", cases: [{ extrinsic: "0x…", profile: "metadata"|"fixed", context? }] }
import { decodeExtrinsic, makeRegistry } from '../../standin/coinage-chain/decode.mjs';

export default function ({ metadata, cases }) {
    const registries = {};
    return cases.map(({ extrinsic, profile, context }) => {
        try {
            registries[profile] ??= makeRegistry(metadata, profile);
            return decodeExtrinsic(registries[profile], extrinsic, context);
        } catch (e) {
            return { error: String(e.message ?? e) };
        }
    });
}
