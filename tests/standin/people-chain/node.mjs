// Stand-in People-chain node: HTTP (and WebSocket) JSON-RPC with the methods the kit's People-
// chain modules call. It serves runtime metadata built by @polkadot/types (./metadata.mjs), keeps
// storage and nonces, and on author_submitExtrinsic decodes the extrinsic with @polkadot/types,
// rebuilds the signing payload from its own spec version, transaction version and genesis hash,
// verifies the sr25519 signature with @scure/sr25519, checks the nonce and the era, and applies
// the call:
//   PeopleLite.attest   checks both candidate signatures (lite-person payload and consumer
//                       registration payload, the verifier as attester), then records the
//                       username's owner (Resources.UsernameOwnerOf) and the consumer record
//                       (Resources.Consumers)
//   Sudo.sudo(System.set_storage(items))  from the Sudo key (the Sudo::Key storage item) only;
//                       the items are written after a number of further state_getStorage reads
//                       of their keys (see "sudodelay")
// Anything else is refused with an error reply, as a node would.
//
// Usage: node node.mjs [--tls cert key] [--fault name[=value]]... [--chain-file <path>]
// With --chain-file the chain outlives the node: storage (usernames, consumers, allowances, the
// Sudo key) and nonces are read at start when the file exists and rewritten after every accepted
// extrinsic and every command that changes them.
// Extra stdin commands (see ../lib/node.mjs for the common ones):
//   storage <key hex> <value hex|none>   set or remove a storage item
//   get <key hex>                        print "value <hex|none>"
//   metadata full|nosudo|nopeoplelite|<hex>  what state_getMetadata serves
//   sudodelay <k>                        Sudo writes show up after k reads of the key (-1: never)
//   version <spec> <tx>                  the runtime version served and checked
//   nonce <public key hex> <n>           an account's next nonce
//   accepted                             print "accepted <number of extrinsics applied>"
import { blake2b } from '@noble/hashes/blake2.js';
import { TypeRegistry } from '@polkadot/types';
import { compactToU8a, stringToU8a, u8aConcat, u8aToHex, hexToU8a } from '@polkadot/util';
import { blake2AsU8a, decodeAddress, xxhashAsU8a } from '@polkadot/util-crypto';
import * as sr25519 from '@scure/sr25519';
import { loadChainFile, parseArgs, saveChainFile, startNode } from '../lib/node.mjs';
import { buildMetadata, USER_EXTENSIONS } from './metadata.mjs';

const opts = parseArgs(process.argv.slice(2));

const ALICE = '0xd43593c715fdd31c61141abd04a99fd6822c8558854ccde39a5684e7a56da27d';
const GENESIS = u8aToHex(blake2b(stringToU8a('stand-in people chain genesis'), { dkLen: 32 }));
const BEST = u8aToHex(blake2b(stringToU8a('stand-in people chain best block'), { dkLen: 32 }));
const SUDO_KEY_ITEM = u8aToHex(u8aConcat(xxhashAsU8a('Sudo', 128), xxhashAsU8a('Key', 128)));

const metadatas = {
    full: buildMetadata(),
    nosudo: buildMetadata({ sudo: false }),
    nopeoplelite: buildMetadata({ peopleLite: false }),
};
let served = 'full';
let rawMetadata = null;  // hex text served as it is
let specVersion = 1000;
let txVersion = 1;
let sudoDelay = 0;
let accepted = 0;
const storage = new Map([[SUDO_KEY_ITEM, ALICE]]);
const nonces = new Map();
const pending = new Map();  // key -> { value, reads left (-1: never) }

const chainFile = opts.rest['chain-file'];
const saveChain = () => saveChainFile(chainFile, { storage: [...storage], nonces: [...nonces] });
const saved = loadChainFile(chainFile);
if (saved) {
    storage.clear();
    for (const [k, v] of saved.storage ?? []) storage.set(k, v);
    for (const [k, v] of saved.nonces ?? []) nonces.set(k, v);
}
// Written at once, so that a file the node cannot write is reported before anything is sent.
saveChain();

const registry = new TypeRegistry();
registry.setMetadata(metadatas.full, undefined, USER_EXTENSIONS);

const ok = (req, result) => ({ jsonrpc: '2.0', id: req.id, result });
const fail = (req, code, message, data) =>
    ({ jsonrpc: '2.0', id: req.id, error: data === undefined ? { code, message } : { code, message, data } });
const invalid = (req, data) => fail(req, 1010, 'Invalid Transaction', data);

const mapKey = (pallet, item, key) =>
    u8aToHex(u8aConcat(xxhashAsU8a(pallet, 128), xxhashAsU8a(item, 128), blake2AsU8a(key, 128), key));
const bytesWithLength = (u8a) => u8aConcat(compactToU8a(u8a.length), u8a);

function u32le(n) {
    const b = new Uint8Array(4);
    new DataView(b.buffer).setUint32(0, n, true);
    return b;
}

// Applies PeopleLite.attest after checking both candidate signatures; returns an error text or null.
function attest(args, verifier) {
    const candidate = args.candidate.toU8a();
    const ringKey = args.ring_vrf_key.toU8a();
    const liteSig = args.candidate_signature;
    if (!liteSig.isSr25519) return 'candidate signature is not sr25519';
    const litePayload = u8aConcat(stringToU8a('pop:people-lite:register using'), candidate, ringKey);
    if (!sr25519.verify(litePayload, liteSig.asSr25519.toU8a(), candidate)) return 'bad candidate signature';
    if (args.consumer_registration.isNone) return 'no consumer registration';
    const reg = args.consumer_registration.unwrap();
    const username = reg.username.toU8a(true);
    const account = reg.account.toU8a();
    if (u8aToHex(account) !== u8aToHex(candidate)) return 'consumer registration names another account';
    const text = new TextDecoder().decode(username);
    const name = stringToU8a(text.split('.')[0]);
    const resourcesPayload = u8aConcat(candidate, verifier, reg.identifierKey.toU8a(), bytesWithLength(name), new Uint8Array([0]));
    if (!reg.signature.isSr25519 || !sr25519.verify(resourcesPayload, reg.signature.asSr25519.toU8a(), candidate))
        return 'bad consumer registration signature';
    storage.set(mapKey('Resources', 'UsernameOwnerOf', bytesWithLength(username)), u8aToHex(candidate));
    const consumer = u8aConcat(reg.identifierKey.toU8a(), new Uint8Array([1]), bytesWithLength(username),
        bytesWithLength(name), new Uint8Array([0]));
    storage.set(mapKey('Resources', 'Consumers', candidate), u8aToHex(consumer));
    return null;
}

function submit(req) {
    const text = Array.isArray(req.params) ? req.params[0] : undefined;
    let bytes;
    try {
        bytes = hexToU8a(text);
        if (typeof text !== 'string' || !/^0x([0-9a-fA-F]{2})*$/.test(text)) throw new Error('not hex');
    } catch {
        return fail(req, -32602, 'Invalid params: extrinsic is not hex');
    }
    let xt;
    try {
        xt = registry.createType('Extrinsic', bytes);
        if (xt.encodedLength !== bytes.length) throw new Error('trailing bytes');
    } catch (e) {
        return fail(req, 1002, 'Verification Error: Runtime error: Could not decode extrinsic', String(e.message));
    }
    if (!xt.isSigned || xt.version !== 0x84) return invalid(req, 'Transaction is not signed');
    const sig = xt.inner.signature;
    if (sig.signer.type !== 'Id' || !sig.multiSignature.isSr25519) return invalid(req, 'Unsupported signer');
    if (!xt.era.isImmortalEra) return invalid(req, 'Transaction has an ancient birth block');
    const signer = sig.signer.value.toU8a();
    const signerHex = u8aToHex(signer);
    const expected = nonces.get(signerHex) ?? 0;
    const nonce = xt.nonce.toNumber();
    if (nonce < expected) return invalid(req, 'Transaction is outdated');
    if (nonce > expected) return invalid(req, 'Transaction will be valid in the future');

    // The signing payload from the node's own view: call, extra as sent, additional signed data.
    const call = xt.method.toU8a();
    const body = bytes.subarray(compactLength(bytes));
    const extra = body.subarray(2 + 32 + 1 + 64, body.length - call.length);
    let payload = u8aConcat(call, extra, u32le(specVersion), u32le(txVersion), hexToU8a(GENESIS), hexToU8a(GENESIS));
    if (payload.length > 256) payload = blake2b(payload, { dkLen: 32 });
    if (!sr25519.verify(payload, sig.multiSignature.asSr25519.toU8a(), signer))
        return invalid(req, 'Transaction has a bad signature');

    const m = xt.method;
    if (m.section === 'peopleLite' && m.method === 'attest') {
        const why = attest(m.args.length ? Object.fromEntries(m.meta.fields.map((f, i) => [f.name.unwrap().toString(), m.args[i]])) : {}, signer);
        if (why) return invalid(req, `Custom error: ${why}`);
    } else if (m.section === 'sudo' && m.method === 'sudo') {
        if (signerHex !== storage.get(SUDO_KEY_ITEM)) return invalid(req, 'Custom error: RequireSudo');
        const inner = m.args[0];
        if (inner.section !== 'system' || inner.method !== 'setStorage') return invalid(req, 'Transaction call is not expected');
        for (const [k, v] of inner.args[0]) {
            const key = u8aToHex(k.toU8a(true));
            const value = u8aToHex(v.toU8a(true));
            if (sudoDelay === 0) storage.set(key, value);
            else pending.set(key, { value, left: sudoDelay });
        }
    } else {
        return invalid(req, 'Transaction call is not expected');
    }
    nonces.set(signerHex, expected + 1);
    accepted += 1;
    saveChain();
    return ok(req, u8aToHex(blake2b(bytes, { dkLen: 32 })));
}

// Bytes taken by the compact length prefix.
function compactLength(bytes) {
    const mode = bytes[0] & 3;
    return mode === 0 ? 1 : mode === 1 ? 2 : mode === 2 ? 4 : 1 + (bytes[0] >> 2) + 4;
}

function readStorage(req) {
    const key = Array.isArray(req.params) ? req.params[0] : undefined;
    if (typeof key !== 'string') return fail(req, -32602, 'Invalid params');
    const k = key.toLowerCase();
    const p = pending.get(k);
    if (p && p.left > 0 && --p.left === 0) {
        storage.set(k, p.value);
        pending.delete(k);
        saveChain();
    }
    return ok(req, storage.get(k) ?? null);
}

function accountNonce(req) {
    try {
        const pk = u8aToHex(decodeAddress(req.params[0]));
        return ok(req, nonces.get(pk) ?? 0);
    } catch {
        return fail(req, -32602, 'Invalid params: not an SS58 address');
    }
}

startNode(opts, {
    rpc(_conn, req) {
        switch (req.method) {
            case 'chain_getBlockHash':
                return ok(req, Array.isArray(req.params) && req.params[0] === 0 ? GENESIS : BEST);
            case 'state_getRuntimeVersion':
                return ok(req, { specName: 'people-standin', implName: 'people-standin', authoringVersion: 1,
                    specVersion, implVersion: 0, apis: [], transactionVersion: txVersion, stateVersion: 1 });
            case 'state_getMetadata':
                return ok(req, rawMetadata ?? metadatas[served].toHex());
            case 'system_accountNextIndex':
                return accountNonce(req);
            case 'state_getStorage':
                return readStorage(req);
            case 'author_submitExtrinsic':
                try {
                    return submit(req);
                } catch (e) {
                    return fail(req, -32603, 'Internal error', String(e.message));
                }
            default:
                return fail(req, -32601, 'Method not found');
        }
    },
    command(words) {
        switch (words[0]) {
            case 'storage':
                if (words[2] === 'none') storage.delete(words[1].toLowerCase());
                else storage.set(words[1].toLowerCase(), words[2].toLowerCase());
                saveChain();
                return true;
            case 'get': {
                const v = storage.get(words[1].toLowerCase());
                process.stdout.write(`value ${v ?? 'none'}\n`);
                return true;
            }
            case 'metadata':
                if (metadatas[words[1]]) {
                    served = words[1];
                    rawMetadata = null;
                } else {
                    rawMetadata = words[1];
                }
                return true;
            case 'sudodelay':
                sudoDelay = Number(words[1]);
                return true;
            case 'version':
                specVersion = Number(words[1]);
                txVersion = Number(words[2]);
                return true;
            case 'nonce':
                nonces.set(words[1].toLowerCase(), Number(words[2]));
                saveChain();
                return true;
            case 'accepted':
                process.stdout.write(`accepted ${accepted}\n`);
                return true;
            default:
                return false;
        }
    },
});
