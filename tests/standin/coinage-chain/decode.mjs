// Decodes Coinage extrinsics with @polkadot/types against a runtime's metadata and checks
// version-4 signatures with @scure/sr25519. Used by the Coinage stand-in node and by the
// reference checks of the transaction builders.
//
// Two extension profiles:
//   metadata: every transaction extension typed by the metadata's own registry (version 5);
//   fixed:    the Coinage fixed full layout of signed version-4 extrinsics, spelled out here.
import { blake2b } from '@noble/hashes/blake2.js';
import { Metadata, TypeRegistry } from '@polkadot/types';
import * as sr25519 from '@scure/sr25519';

const camel = (s) => s.charAt(0).toLowerCase() + s.slice(1);

function zeroSized(registry, id, depth = 0) {
    if (depth > 64) return false;
    const def = registry.lookup.getSiType(id).def;
    if (def.isComposite) return def.asComposite.fields.every((f) => zeroSized(registry, f.type.toNumber(), depth + 1));
    if (def.isTuple) return def.asTuple.every((t) => zeroSized(registry, t.toNumber(), depth + 1));
    if (def.isArray) return def.asArray.len.toNumber() === 0 || zeroSized(registry, def.asArray.type.toNumber(), depth + 1);
    return false;
}

function extensionList(metadata) {
    const ex = metadata.asLatest.extrinsic;
    const list = ex.transactionExtensions ?? ex.signedExtensions;
    return list.map((e) => ({
        identifier: e.identifier.toString(),
        type: e.type.toNumber(),
        implicit: (e.implicit ?? e.additionalSigned).toNumber(),
    }));
}

const FIXED = ['CoinagePrefix', 'CoinageOptional', 'CoinageGap1', 'AsCoinage', 'CoinageGap2',
    'RestrictOrigins', 'CheckSpecVersion', 'CheckTxVersion', 'CheckGenesis', 'CheckMortality',
    'CheckNonce', 'ChargeAssetTxPayment'];

// A registry for `metadataHex` with the extensions of `profile`.
export function makeRegistry(metadataHex, profile) {
    const registry = new TypeRegistry();
    const metadata = new Metadata(registry, metadataHex);
    const list = extensionList(metadata);
    registry.setMetadata(metadata, [], {}, true);
    const user = {};
    if (profile === 'metadata') {
        for (const e of list) {
            user[e.identifier] = {
                extrinsic: zeroSized(registry, e.type) ? {} : { [camel(e.identifier)]: registry.createLookupType(e.type) },
                payload: zeroSized(registry, e.implicit) ? {} : { [camel(e.identifier) + 'Implicit']: registry.createLookupType(e.implicit) },
            };
        }
        registry.setSignedExtensions(list.map((e) => e.identifier), user, true);
    } else {
        const asCoinage = list.find((e) => e.identifier === 'AsCoinage');
        Object.assign(user, {
            CoinagePrefix: { extrinsic: { prefix: '[u8;5]' }, payload: {} },
            CoinageOptional: { extrinsic: { optional: 'Option<(u8,Compact<u32>)>' }, payload: {} },
            CoinageGap1: { extrinsic: { gap1: 'u8' }, payload: {} },
            AsCoinage: { extrinsic: { asCoinage: asCoinage ? registry.createLookupType(asCoinage.type) : 'Option<u8>' }, payload: {} },
            CoinageGap2: { extrinsic: { gap2: 'u8' }, payload: {} },
            RestrictOrigins: { extrinsic: { restrictOrigins: 'bool' }, payload: {} },
            CheckSpecVersion: { extrinsic: {}, payload: { specVersion: 'u32' } },
            CheckTxVersion: { extrinsic: {}, payload: { transactionVersion: 'u32' } },
            CheckGenesis: { extrinsic: {}, payload: { genesisHash: 'H256' } },
            CheckMortality: { extrinsic: { era: 'ExtrinsicEra' }, payload: { blockHash: 'H256' } },
            CheckNonce: { extrinsic: { nonce: 'Compact<u32>' }, payload: {} },
            ChargeAssetTxPayment: { extrinsic: { tip: 'Compact<u128>', assetId: 'Option<u32>' }, payload: {} },
        });
        registry.setSignedExtensions(FIXED, user, true);
    }
    return { registry, extensions: list, profile };
}

const hex = (u8) => '0x' + Buffer.from(u8).toString('hex');

// Decodes one extrinsic. `context` = { specVersion, transactionVersion, genesis } lets a
// version-4 signature be checked over call ++ extra ++ additional (hashed above 256 bytes).
export function decodeExtrinsic(reg, extrinsicHex, context) {
    const { registry } = reg;
    const bytes = Buffer.from(extrinsicHex.replace(/^0x/, ''), 'hex');
    const ext = registry.createType('Extrinsic', bytes);
    // General extrinsics do not re-encode faithfully in this library; count what was read.
    const length = registry.createType('Compact<u32>', bytes);
    const lengthBytes = length.encodedLength;
    const bodyLength = length.toNumber();
    if (lengthBytes + bodyLength !== bytes.length) throw new Error('length prefix does not match the extrinsic');
    const read = ext.isGeneral() ? 1 + ext.inner.encodedLength : ext.toU8a(true).length;
    if (read !== bodyLength) throw new Error(`extrinsic has ${bodyLength - read} bytes left over`);
    const call = ext.method;
    const out = {
        version: ext.version & 0x3f,
        signed: ext.isSigned,
        general: ext.isGeneral(),
        pallet: call.section,
        call: call.method,
        callIndex: hex(call.callIndex),
        args: hex(call.toU8a().subarray(2)),
        extensions: {},
    };
    // The typed call for a node that reads argument values (kept out of the JSON form).
    Object.defineProperty(out, 'method', { value: call, enumerable: false });
    const inner = ext.isGeneral() ? ext.inner : ext.inner.signature;
    const types = registry.getSignedExtensionTypes();
    for (const key of Object.keys(types)) {
        const value = inner.get ? inner.get(key) : inner[key];
        out.extensions[key] = value && value.toJSON ? value.toJSON() : value;
    }
    if (ext.isSigned) {
        const signer = ext.signer.toU8a().subarray(1);  // MultiAddress::Id
        const signature = ext.signature.toU8a();           // after its kind byte
        out.signer = hex(signer);
        out.signature = hex(signature);
        if (context) {
            const callBytes = call.toU8a();
            // Compact length, 84 00 signer(32) 01 signature(64), extra, call.
            const extra = bytes.subarray(lengthBytes + 99, bytes.length - callBytes.length);
            if (bytes[lengthBytes + 34] !== 0x01) throw new Error('signature kind is not sr25519');
            const additional = Buffer.concat([
                u32(context.specVersion), u32(context.transactionVersion),
                Buffer.from(context.genesis.replace(/^0x/, ''), 'hex'),
                Buffer.from(context.genesis.replace(/^0x/, ''), 'hex')]);
            let payload = Buffer.concat([Buffer.from(callBytes), Buffer.from(extra), additional]);
            if (payload.length > 256) payload = Buffer.from(blake2b(payload, { dkLen: 32 }));
            out.extra = hex(extra);
            try {
                out.signatureValid = sr25519.verify(payload, signature, signer);
            } catch {
                out.signatureValid = false;  // not even a well-formed signature
            }
        }
    }
    return out;
}

function u32(n) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(n >>> 0);
    return b;
}
