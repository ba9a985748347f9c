// Stand-in Coinage chain node: HTTP JSON-RPC and WebSocket on one 127.0.0.1 port (lib/node.mjs).
// It serves runtime metadata V16 it builds with @polkadot/types, decodes every extrinsic with
// @polkadot/types and checks version-4 signatures with @scure/sr25519 before accepting it,
// answers validation and view-function runtime calls, includes each accepted submission in a
// block of its own with System events, and pushes the watch notifications of a real node.
//
// Options (besides lib/node.mjs's): --extra-extension <name>:<empty|u32> (appended to the
// runtime's extension list; may repeat as a comma-separated list); --pallet on (the Coinage pallet
// model of pallet.mjs: real call arguments, coins, recyclers, loads, splits and unloads with
// ring proofs checked by verifiablejs); --recycler-context <32 ASCII bytes>,
// --unload-token-label <24 ASCII bytes> (the runtime's labels, defaults as the client's);
// --legacy-storage on (ring state also kept in the older storage items Recyclers and
// RecyclersPendingCoins); --ring-domain full (alias proofs are not validated: verifiablejs knows only the
// small domain); --faucet <secret URI> (keep account balances, ledger.mjs: the URI's account starts
// rich, transfers and voucher loads are paid for); --asset-id <n> (the asset the faucet holds,
// default 50000413); --chain-file <path> (the chain outlives the node: read at start when the file
// exists, rewritten after every block and every command that changes state).
// Commands (stdin, besides lib/node.mjs's):
//   watch <step> ...      script the next submission's notifications; steps: ready future
//                         broadcast inBlock finalized retracted finalityTimeout dropped invalid
//                         droppedObject invalidObject usurped ping close silent foreign
//                         stall (from then on broadcast, inBlock and foreign again and again,
//                         never finalizing) (default: ready broadcast inBlock finalized)
//   subid number          the next subscription id is a number, not a string
//   validity <hex>|default  answer validation with these bytes from now on
//   dispatch fail <hex>   the next included extrinsic fails with this dispatch error
//   events none           the next block stores no System.Events
//   decoded               print "decoded <JSON of the last decoded extrinsic>"
//   hold <call> [<n>]     the n-th (default: the next) extrinsic of this call (decoded name, e.g.
//                         split, unloadRecyclerIntoCoins, loadRecyclerWithExternalAsset) to be
//                         included gets no notification after its inBlock: finality never comes,
//                         so a test can stop the submitter with the block on the chain
//   held                  print "held <n>": how many watches are held so far
//   upgrade               raise the spec version (same metadata)
//   view <args hex> <answer hex>   answer RuntimeViewFunction_execute_view_function for these
//                         arguments (id, Compact length, arguments); the three Coinage view
//                         functions otherwise answer Ok(empty list / None), other ids an error
//   storage <key hex> <value hex>  set a storage value
//   with --pallet: coin <owner hex> <value> [age]; member <value> <member hex> (joins a ring);
//   pending-loads on|off and include (loads wait until `include`); view-revision-offset <n>
//   (the revision view answers off by n); fail-views on|off (view functions answer a
//   dispatch error); coins-everywhere <value>|off (every owner without a coin reads as owning
//   one of this value; nothing is stored); consume-token <period> <account hex> <slot>;
//   reused (print "reused <n> <owner hex>..." for the owners a coin was made for more than once);
//   owned <key hex>... (print "owned <cents> <coins>": what the keys own now; a key is a 32-byte
//   account or a 64-byte sr25519 secret key, canonical scalar and nonce, whose account
//   @scure/sr25519 derives)
//   balance <account hex> print "balance <native> <asset>" in the smallest units (with --faucet)
import { blake2b } from '@noble/hashes/blake2.js';
import { TypeRegistry } from '@polkadot/types';
import { die, loadChainFile, parseArgs, saveChainFile, startNode } from '../lib/node.mjs';
import { decodeExtrinsic, makeRegistry } from './decode.mjs';
import { accountOfSuri, createLedger, FAUCET_ASSET, FAUCET_NATIVE } from './ledger.mjs';
import { buildMetadata, viewId } from './metadata.mjs';
import { createPallet } from './pallet.mjs';

const opts = parseArgs(process.argv.slice(2));
const hex = (u8) => '0x' + Buffer.from(u8).toString('hex');
const hashOf = (text) => hex(blake2b(Buffer.from(text), { dkLen: 32 }));
const extra = (opts.rest['extra-extension'] ?? '').split(',').filter(Boolean).map((s) => {
    const [identifier, kind] = s.split(':');
    return { identifier, kind };
});

const withPallet = opts.rest.pallet === 'on';
const legacy = opts.rest['legacy-storage'] === 'on';
const metadataHex = hex(buildMetadata(extra, { pallet: withPallet, legacy }));
const registries = { fixed: makeRegistry(metadataHex, 'fixed'), metadata: makeRegistry(metadataHex, 'metadata') };
const plain = new TypeRegistry();
let specVersion = 1000;
const transactionVersion = 1;
const genesis = hashOf('coinage-standin-genesis');
const blocks = [{ hash: genesis, number: 0, parent: '0x' + '00'.repeat(32), extrinsics: [], events: null }];
const byHash = new Map([[genesis, blocks[0]]]);
const nonces = new Map();
const storage = new Map();
const views = new Map();
const watchScripts = [];
let numericSubId = false;
let nextSubId = 1;
let validity = null;
let dispatchFailure = null;
let noEvents = false;
let lastDecoded = null;
let hold = null;  // { call, left }
let heldWatches = 0;
const ledger = opts.rest.faucet ? createLedger({ assetId: BigInt(opts.rest['asset-id'] ?? 50000413) }) : null;
const VIEW_NAMES = new Map(['get_recycler_members', 'get_recycler_ring_status', 'get_recycler_ring_revision'].map((n) => [viewId(n), n]));
const pallet = withPallet ? createPallet({
    storage, genesis,
    versions: () => ({ spec: specVersion, tx: transactionVersion }),
    extensionList: registries.metadata.extensions,
    tokenLabel: Buffer.from(opts.rest['unload-token-label'] ?? 'coinage/free-unload-tok/'),
    recyclerContext: Buffer.from(opts.rest['recycler-context'] ?? 'coinage/recycler/alias-context/0'),
    legacy,
    ringDomain: opts.rest['ring-domain'] ?? 'small',
    chargeLoad: ledger?.chargeLoad,
}) : null;

const chainFile = opts.rest['chain-file'];
function saveChain() {
    if (!chainFile) return;
    const head = blocks[blocks.length - 1];
    saveChainFile(chainFile, {
        head: { hash: head.hash, number: head.number }, specVersion,
        nonces: [...nonces], storage: [...storage],
        pallet: pallet?.snapshot(), ledger: ledger?.snapshot(),
    });
}
const saved = loadChainFile(chainFile);
if (saved) {
    // Block numbers go on from the saved head; earlier blocks are not kept.
    if (saved.head.number > 0) {
        const head = { ...saved.head, parent: genesis, extrinsics: [], events: null };
        blocks.push(head);
        byHash.set(head.hash, head);
    }
    specVersion = saved.specVersion;
    for (const [k, v] of saved.nonces) nonces.set(k, v);
    for (const [k, v] of saved.storage) storage.set(k, v);
    if (saved.pallet) pallet?.restore(saved.pallet);
    if (saved.ledger) ledger?.restore(saved.ledger);
} else if (ledger) {
    let faucet;
    try {
        faucet = await accountOfSuri(opts.rest.faucet);
    } catch (e) {
        die(`--faucet ${JSON.stringify(opts.rest.faucet)} is not a secret URI (a BIP-39 phrase, ` +
            `or a path such as //Alice): ${e.message}`);
    }
    ledger.endow(faucet, FAUCET_NATIVE, FAUCET_ASSET);
}
// Written at once, so that a file the node cannot write is reported before anything is sent.
saveChain();

const SYSTEM_EVENTS_KEY = '0x26aa394eea5630e07c48ae0c9558cef780d41e5e16056765bc8461851072c9d7';
const VALID = '0x00' + '0000000000000000' + '00' + '00' + 'ffffffffffffffff' + '01';
const REFUSE_CALL = '0x010000';
const REFUSE_STALE = '0x010003';
const REFUSE_BAD_PROOF = '0x010004';
const VIEW_IDS = new Set(['get_recycler_members', 'get_recycler_ring_status', 'get_recycler_ring_revision'].map(viewId));
const DEFAULT_WATCH = ['ready', 'broadcast', 'inBlock', 'finalized'];

const u32le = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b.toString('hex'); };

// Decodes and checks one extrinsic; { ok, answer (the refusal), reason, decoded }.
function check(extHex) {
    const bytes = Buffer.from(extHex.replace(/^0x/, ''), 'hex');
    let d;
    try {
        const length = plain.createType('Compact<u32>', bytes);
        const first = bytes[length.encodedLength];
        const profile = first === 0x84 ? 'fixed' : first === 0x45 ? 'metadata' : null;
        if (!profile) throw new Error(`unsupported extrinsic format byte ${first}`);
        d = decodeExtrinsic(registries[profile], extHex, { specVersion, transactionVersion, genesis });
    } catch (e) {
        return { ok: false, answer: REFUSE_CALL, reason: `undecodable: ${e.message}` };
    }
    lastDecoded = d;
    if (d.signed) {
        if (!d.signatureValid) return { ok: false, answer: REFUSE_BAD_PROOF, reason: 'bad signature' };
        if (Number(d.extensions.nonce) < (nonces.get(d.signer) ?? 0)) return { ok: false, answer: REFUSE_STALE, reason: 'stale nonce' };
    }
    let paid;
    try {
        paid = ledger?.transfer(d);
    } catch (e) {
        return { ok: false, answer: REFUSE_CALL, reason: `transfer: ${e.message}` };
    }
    if (paid) return { ok: true, decoded: d, apply: paid };
    if (pallet) {
        const verdict = pallet.check(d, extHex);
        if (verdict.refuse) return { ok: false, answer: verdict.refuse, reason: verdict.reason };
        return { ok: true, decoded: d, apply: verdict.apply };
    }
    return { ok: true, decoded: d };
}

function include(extHex, decoded, apply) {
    const parent = blocks[blocks.length - 1];
    const number = parent.number + 1;
    const hash = hashOf(`block ${number} ${extHex}`);
    const info = '0100000000000000' + '00' + '01';
    // The call takes effect unless a scripted failure comes first; it may fail by itself (a
    // transfer its sender cannot pay).
    const failure = dispatchFailure ?? apply?.() ?? null;
    // A Balances event first (skipped through the registry), then the System outcome.
    const withdraw = '00' + '00000000' + '0a' + '08' + '11'.repeat(32) + '01' + '00'.repeat(15) + '00';
    const outcome = failure
        ? '00' + '00000000' + '00' + '01' + failure.replace(/^0x/, '') + info + '00'
        : '00' + '00000000' + '00' + '00' + info + '00';
    const events = noEvents ? null : '0x08' + withdraw + outcome;
    dispatchFailure = null;
    noEvents = false;
    if (decoded?.signed) nonces.set(decoded.signer, (nonces.get(decoded.signer) ?? 0) + 1);
    const block = { hash, number, parent: parent.hash, extrinsics: [extHex], events };
    blocks.push(block);
    byHash.set(hash, block);
    saveChain();
    return block;
}

function runWatch(conn, subId, extHex, decoded, steps, apply) {
    let block = null;
    let held = false;
    const ensure = () => {
        if (block) return block;
        block = include(extHex, decoded, apply);
        if (hold && decoded?.call === hold.call && --hold.left === 0) {
            hold = null;
            held = true;
            heldWatches += 1;
        }
        return block;
    };
    const note = (result, subscription = subId) =>
        conn.send({ jsonrpc: '2.0', method: 'author_extrinsicUpdate', params: { subscription, result } });
    const actions = {
        ready: () => note('ready'),
        future: () => note('future'),
        broadcast: () => note({ broadcast: ['12D3KooWStandIn'] }),
        inBlock: () => note({ inBlock: ensure().hash }),
        finalized: () => note({ finalized: ensure().hash }),
        retracted: () => note({ retracted: ensure().hash }),
        finalityTimeout: () => note({ finalityTimeout: ensure().hash }),
        dropped: () => note('dropped'),
        invalid: () => note('invalid'),
        droppedObject: () => note({ dropped: null }),
        invalidObject: () => note({ invalid: 'stale' }),
        usurped: () => note({ usurped: hashOf('usurper') }),
        foreign: () => note({ finalized: hashOf('foreign') }, typeof subId === 'string' ? subId + 'x' : subId + 1),
        ping: () => conn.ws.ping('standin'),
        close: () => conn.ws.close(),
    };
    let i = 0;
    let stalled = 0;
    const next = () => {
        if (held || i >= steps.length || conn.ws.readyState !== 1) return;
        if (steps[i] === 'stall') {
            actions[['broadcast', 'inBlock', 'foreign'][stalled++ % 3]]();
            setTimeout(next, 20);
            return;
        }
        const step = steps[i++];
        if (step === 'silent') return;
        actions[step]?.();
        setTimeout(next, 5);
    };
    setTimeout(next, 5);
}

function http(method, params = []) {
    switch (method) {
        case 'chain_getBlockHash': {
            if (params.length === 0 || params[0] === null) return blocks[blocks.length - 1].hash;
            return blocks.find((b) => b.number === Number(params[0]))?.hash ?? null;
        }
        case 'chain_getBlock': {
            const b = byHash.get(params[0]);
            if (!b) return null;
            return { block: { header: { number: '0x' + b.number.toString(16), parentHash: b.parent }, extrinsics: b.extrinsics }, justifications: null };
        }
        case 'state_getRuntimeVersion':
            return { specName: 'coinage-standin', implName: 'standin', authoringVersion: 1, specVersion, implVersion: 0, apis: [], transactionVersion, stateVersion: 1 };
        case 'state_getMetadata':
            return metadataHex;
        case 'system_accountNextIndex': {
            const account = plain.createType('AccountId', params[0]).toHex();
            return nonces.get(account) ?? 0;
        }
        case 'state_getStorage': {
            if (params[0] === SYSTEM_EVENTS_KEY) {
                const b = params[1] ? byHash.get(params[1]) : blocks[blocks.length - 1];
                return b?.events ?? null;
            }
            return storage.get(params[0]) ?? pallet?.madeUp(params[0]) ?? null;
        }
        case 'state_call': {
            const arg = Buffer.from(params[1].replace(/^0x/, ''), 'hex');
            if (params[0] === 'TaggedTransactionQueue_validate_transaction') {
                if (arg[0] !== 0x02 || arg.length < 34) throw rpcError(-32602, 'bad validation argument');
                if (validity) return validity;
                const result = check(hex(arg.subarray(1, arg.length - 32)));
                return result.ok ? VALID : result.answer;
            }
            if (params[0] === 'RuntimeViewFunction_execute_view_function') {
                if (views.has(params[1])) return views.get(params[1]);
                if (pallet) {
                    const name = VIEW_NAMES.get(hex(arg.subarray(0, 32)));
                    const inner = arg.subarray(33);  // after the Compact length of the 5 argument bytes
                    const out = name && arg[32] === 5 << 2 ? pallet.view(name, inner[0], inner.readUInt32LE(1)) : null;
                    if (!out) return '0x0100';
                    return hex(Buffer.concat([Buffer.from([0]), plain.createType('Compact<u32>', out.length).toU8a(), out]));
                }
                // Known functions answer an empty list or None until scripted; unknown ids fail.
                return VIEW_IDS.has(hex(arg.subarray(0, 32))) ? '0x000400' : '0x0100';
            }
            throw rpcError(-32000, `unknown runtime call ${params[0]}`);
        }
        default:
            throw rpcError(-32601, `Method not found: ${method}`);
    }
}

function rpcError(code, message) {
    const e = new Error(message);
    e.rpc = { code, message };
    return e;
}

startNode(opts, {
    rpc(conn, req) {
        const reply = (body) => ({ jsonrpc: '2.0', id: req.id, ...body });
        if (conn && req.method === 'author_submitAndWatchExtrinsic') {
            const extHex = req.params?.[0];
            const result = typeof extHex === 'string' ? check(extHex) : { ok: false, reason: 'no extrinsic' };
            if (!result.ok) return reply({ error: { code: 1010, message: 'Invalid Transaction', data: result.reason } });
            const n = nextSubId++;
            const subId = numericSubId ? n : `sub-${n}`;
            numericSubId = false;
            const steps = watchScripts.shift() ?? DEFAULT_WATCH;
            // The answer goes out through the fault switches as this returns; notifications follow.
            runWatch(conn, subId, extHex, result.decoded, steps, result.apply);
            return reply({ result: subId });
        }
        try {
            return reply({ result: http(req.method, req.params) });
        } catch (e) {
            return reply({ error: e.rpc ?? { code: -32603, message: e.message } });
        }
    },
    command(words) {
        switch (words[0]) {
            case 'watch': watchScripts.push(words.slice(1)); return true;
            case 'subid': numericSubId = words[1] === 'number'; return true;
            case 'validity': validity = words[1] === 'default' ? null : words[1]; return true;
            case 'dispatch': dispatchFailure = words[2]; return true;
            case 'events': noEvents = words[1] === 'none'; return true;
            case 'upgrade': specVersion += 1; return true;
            case 'view': views.set(words[1], words[2]); return true;
            case 'storage': storage.set(words[1], words[2]); saveChain(); return true;
            case 'hold': hold = { call: words[1], left: Number(words[2] ?? 1) }; return true;
            case 'held': process.stdout.write(`held ${heldWatches}\n`); return true;
            case 'decoded': process.stdout.write(`decoded ${JSON.stringify(lastDecoded)}\n`); return true;
            case 'balance':
                if (!ledger) throw new Error('balances are kept only with --faucet');
                process.stdout.write(`balance ${ledger.balance(plain.createType('AccountId', words[1]).toHex())}\n`);
                return true;
            default: {
                const done = pallet ? pallet.command(words) : false;
                if (done) saveChain();
                return done;
            }
        }
    },
});
