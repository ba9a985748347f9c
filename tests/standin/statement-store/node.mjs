// Stand-in statement-store node: statement_submit, statement_subscribeStatement and
// statement_unsubscribeStatement over JSON-RPC, with statements decoded by @polkadot/types and
// proofs checked by @scure/sr25519 (sr25519, context "substrate") and @noble/curves (Ed25519).
//
// Usage: node node.mjs [--tls cert key] [--dialect expiry|priority] [--shape data|newStatements|flat]
//                      [--fault name[=value]]...
// Extra stdin commands (see ../lib/node.mjs for the common ones):
//   dialect expiry|priority     switch the dialect used to read submissions
//   shape data|newStatements|flat  switch where notifications carry their statements
//   push <text> [<text>...]     push entries as given (unchecked, not stored) in one notification
//   pushfile <path> <n>         push every hex line of a file, n statements per notification
//   pushdeep [<levels>]         push a notification whose result nests arrays (default 1,000,000)
//   inject <hex>                the statement (unchecked, never stored) is announced with the next
//                               statement stored, in front of it in the same notification, to
//                               the subscriptions its own topics match
//   refuse-after <n>            the next n valid new statements are stored; the one after them is
//                               refused (status "rejected", reason "storeFull") and not stored
//   count                       print "count <stored statements> <subscriptions>"
//   last                        print "last <hex>" of the statement stored last, or "last none"
//   list                        print "list" and the stored statements' hex, in order of arrival
//   tamper <how> [<n>]          the n-th statement stored from now on (default 1: the next) is
//                               not announced as it came:
//                                 withhold     never announced
//                                 replay       the last earlier statement sharing a topic with it
//                                              is announced again in its place
//                                 reorder      held back and announced after the next one
//                                 wrongsigner  announced with its signature replaced by another
//                                              key's signature (its signer field unchanged)
//                                 resign       announced signed by another account (signer and
//                                              a valid signature of that key)
//                                 flip         announced with the last byte of its data flipped
import fs from 'node:fs';
import { blake2b } from '@noble/hashes/blake2.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { TypeRegistry } from '@polkadot/types';
import * as sr25519 from '@scure/sr25519';
import { parseArgs, startNode } from '../lib/node.mjs';

const opts = parseArgs(process.argv.slice(2));
let dialect = opts.rest.dialect ?? 'expiry';
let shape = opts.rest.shape ?? 'data';

function registryFor(field2) {
    const registry = new TypeRegistry();
    registry.register({
        StatementProof: {
            _enum: {
                Sr25519: { signature: '[u8; 64]', signer: '[u8; 32]' },
                Ed25519: { signature: '[u8; 64]', signer: '[u8; 32]' },
                Secp256k1Ecdsa: { signature: '[u8; 65]', signer: '[u8; 33]' },
                OnChain: { who: '[u8; 32]', blockHash: '[u8; 32]', event: 'u64' },
            },
        },
        StatementField: {
            _enum: {
                AuthenticityProof: 'StatementProof',
                DecryptionKey: '[u8; 32]',
                [field2.name]: field2.type,
                Channel: '[u8; 32]',
                Topic1: '[u8; 32]',
                Topic2: '[u8; 32]',
                Topic3: '[u8; 32]',
                Topic4: '[u8; 32]',
                Data: 'Bytes',
            },
        },
        Statement: 'Vec<StatementField>',
    });
    return registry;
}
const registries = {
    expiry: registryFor({ name: 'Expiry', type: 'u64' }),
    priority: registryFor({ name: 'Priority', type: 'u32' }),
};

const hexOf = (u8) => '0x' + Buffer.from(u8).toString('hex');
const bytesOf = (hex) => {
    const h = hex.startsWith('0x') ? hex.slice(2) : hex;
    if (h.length % 2 || /[^0-9a-fA-F]/.test(h)) throw new Error('invalid hex');
    return new Uint8Array(Buffer.from(h, 'hex'));
};

// Decodes and checks one statement; returns { topics } or throws { reason }.
function check(bytes) {
    const registry = registries[dialect];
    let fields;
    try {
        const stmt = registry.createType('Statement', bytes);
        if (stmt.encodedLength !== bytes.length) throw new Error('trailing bytes');
        fields = [...stmt];
    } catch (e) {
        throw { decode: e.message };
    }
    let proof = null;
    const payload = [];
    const topics = [];
    for (const f of fields) {
        if (f.isAuthenticityProof) proof = f.asAuthenticityProof;
        else payload.push(f.toU8a());
        if (f.type.startsWith('Topic')) topics.push(hexOf(f.value.toU8a()));
    }
    if (!proof) throw { reason: 'noProof' };
    const message = Buffer.concat(payload.map((p) => Buffer.from(p)));
    let ok = false;
    if (proof.isSr25519) {
        const p = proof.asSr25519;
        ok = sr25519.verify(message, p.signature.toU8a(), p.signer.toU8a());
    } else if (proof.isEd25519) {
        const p = proof.asEd25519;
        try {
            ok = ed25519.verify(p.signature.toU8a(), message, p.signer.toU8a());
        } catch {
            ok = false;
        }
    }
    if (!ok) throw { reason: 'badProof' };
    return { topics };
}

const store = new Map();  // hash hex -> statement hex
let lastStored = null;  // the statement most recently stored
const subscriptions = new Map();  // id -> { conn, filter }
let nextSub = 1;
let tamper = null;  // { how, skip }: the statement after `skip` more is mistreated (see the header)
let held = null;  // a statement held back by "reorder": { hex, topics }
let injected = [];  // statements announced in front of the next stored one (hex)
let refuseIn = null;  // valid new statements still stored before one is refused
const forger = sr25519.secretFromSeed(new Uint8Array(32).fill(7));

function matches(filter, topics) {
    if (filter === 'any') return true;
    if (filter.matchAny) return filter.matchAny.some((t) => topics.includes(t.toLowerCase()));
    if (filter.matchAll) return filter.matchAll.every((t) => topics.includes(t.toLowerCase()));
    return false;
}

function notification(id, statements) {
    const result = shape === 'flat' ? { statements }
        : shape === 'newStatements' ? { event: 'newStatements', newStatements: { statements } }
        : { event: 'newStatements', data: { statements } };
    return { jsonrpc: '2.0', method: 'statement_statement', params: { subscription: id, result } };
}

function topicsOfRaw(hex) {
    try {
        const stmt = registries[dialect].createType('Statement', bytesOf(hex));
        return [...stmt].filter((f) => f.type.startsWith('Topic')).map((f) => hexOf(f.value.toU8a()));
    } catch {
        return [];
    }
}

function push(statements) {
    // Topics are only needed when some subscription filters by them.
    const filtered = [...subscriptions.values()].some((sub) => sub.filter !== 'any');
    const withTopics = statements.map((hex) => ({ hex, topics: filtered ? topicsOfRaw(hex) : [] }));
    for (const [id, sub] of subscriptions) {
        const list = withTopics.filter((s) => matches(sub.filter, s.topics)).map((s) => s.hex);
        if (list.length) sub.conn.send(notification(id, list));
    }
}

function submit(req) {
    const hex = Array.isArray(req.params) ? req.params[0] : undefined;
    let bytes;
    try {
        bytes = bytesOf(String(hex));
    } catch {
        return { jsonrpc: '2.0', id: req.id, error: { code: -32602, message: 'Invalid params: statement is not hex' } };
    }
    const hash = hexOf(blake2b(bytes, { dkLen: 32 }));
    if (store.has(hash)) return { jsonrpc: '2.0', id: req.id, result: { status: 'known' } };
    let checked;
    try {
        checked = check(bytes);
    } catch (e) {
        if (e.decode) {
            return { jsonrpc: '2.0', id: req.id, error: { code: -32602, message: `Invalid params: bad statement encoding: ${e.decode}` } };
        }
        return { jsonrpc: '2.0', id: req.id, result: { status: 'invalid', reason: e.reason } };
    }
    if (refuseIn !== null && refuseIn-- === 0) {
        refuseIn = null;
        return { jsonrpc: '2.0', id: req.id, result: { status: 'rejected', reason: 'storeFull' } };
    }
    const canonical = hexOf(bytes);
    store.set(hash, canonical);
    lastStored = canonical;
    announce(canonical, checked.topics);
    return { jsonrpc: '2.0', id: req.id, result: { status: 'new' } };
}

// Sends a newly stored statement to the matching subscriptions, mistreated once if told to.
function announce(hex, topics) {
    let list = [{ hex, topics }];
    let how = null;
    if (tamper && tamper.skip > 0) tamper.skip -= 1;
    else if (tamper) {
        how = tamper.how;
        tamper = null;
    }
    if (how === 'withhold') list = [];
    if (how === 'replay') {
        const earlier = [...store.values()].slice(0, -1).reverse()
            .find((h) => topicsOfRaw(h).some((t) => topics.includes(t)));
        list = earlier ? [{ hex: earlier, topics }] : [];
    }
    if (how === 'wrongsigner') {
        // Kit statements: one-byte count, proof tag and kind, signature, signer, then payload.
        const bytes = bytesOf(hex);
        const signature = sr25519.sign(forger, bytes.slice(99));
        bytes.set(signature, 3);
        list = [{ hex: hexOf(bytes), topics }];
    }
    if (how === 'resign') {
        const bytes = bytesOf(hex);
        bytes.set(sr25519.sign(forger, bytes.slice(99)), 3);
        bytes.set(sr25519.getPublicKey(forger), 67);
        list = [{ hex: hexOf(bytes), topics }];
    }
    if (how === 'flip') {
        // The data field comes last: its last byte is the statement's.
        const bytes = bytesOf(hex);
        bytes[bytes.length - 1] ^= 1;
        list = [{ hex: hexOf(bytes), topics }];
    }
    if (how === 'reorder') {
        held = list[0];
        return;
    }
    if (held) {
        list.push(held);
        held = null;
    }
    if (injected.length) {
        list = [...injected.map((h) => ({ hex: h, topics: topicsOfRaw(h) })), ...list];
        injected = [];
    }
    for (const [id, sub] of subscriptions) {
        const mine = list.filter((s) => matches(sub.filter, s.topics)).map((s) => s.hex);
        if (mine.length) sub.conn.send(notification(id, mine));
    }
}

function validFilter(params) {
    if (!Array.isArray(params) || params.length !== 1) return null;
    const f = params[0];
    if (f === 'any') return 'any';
    const topicList = (l) => Array.isArray(l) && l.every((t) => typeof t === 'string' && /^0x[0-9a-fA-F]{64}$/.test(t));
    if (f && typeof f === 'object' && topicList(f.matchAny)) return { matchAny: f.matchAny };
    if (f && typeof f === 'object' && topicList(f.matchAll)) return { matchAll: f.matchAll };
    return null;
}

startNode(opts, {
    rpc(conn, req) {
        switch (req.method) {
            case 'statement_submit':
                return submit(req);
            case 'statement_subscribeStatement': {
                if (!conn) return { jsonrpc: '2.0', id: req.id, error: { code: -32603, message: 'Subscriptions are not supported on this transport' } };
                const filter = validFilter(req.params);
                if (!filter) return { jsonrpc: '2.0', id: req.id, error: { code: -32602, message: 'Invalid params: topic filter' } };
                const id = `sub-${nextSub++}`;
                subscriptions.set(id, { conn, filter });
                return { jsonrpc: '2.0', id: req.id, result: id };
            }
            case 'statement_unsubscribeStatement': {
                const id = Array.isArray(req.params) ? req.params[0] : undefined;
                const had = subscriptions.get(id)?.conn === conn;
                if (had) subscriptions.delete(id);
                return { jsonrpc: '2.0', id: req.id, result: had };
            }
            default:
                return { jsonrpc: '2.0', id: req.id, error: { code: -32601, message: 'Method not found' } };
        }
    },
    closed(conn) {
        for (const [id, sub] of subscriptions) if (sub.conn === conn) subscriptions.delete(id);
    },
    command(words) {
        switch (words[0]) {
            case 'dialect':
                if (!registries[words[1]]) throw new Error('dialect is expiry or priority');
                dialect = words[1];
                return true;
            case 'shape':
                shape = words[1];
                return true;
            case 'push':
                push(words.slice(1));  // as given: tests push invalid entries too
                return true;
            case 'pushfile': {
                const lines = fs.readFileSync(words[1], 'utf8').split('\n').filter(Boolean);
                const per = Math.max(1, Number(words[2] ?? 1));
                for (let i = 0; i < lines.length; i += per) push(lines.slice(i, i + per));
                return true;
            }
            case 'pushdeep': {
                const n = Number(words[1] ?? 1000000);
                const deep = '['.repeat(n) + ']'.repeat(n);
                for (const [id, sub] of subscriptions) {
                    sub.conn.ws.send(`{"jsonrpc":"2.0","method":"statement_statement","params":{"subscription":"${id}","result":${deep}}}`);
                }
                return true;
            }
            case 'inject':
                injected.push(words[1]);
                return true;
            case 'list':
                process.stdout.write(['list', ...store.values()].join(' ') + '\n');
                return true;
            case 'tamper': {
                const kinds = ['withhold', 'replay', 'reorder', 'wrongsigner', 'resign', 'flip'];
                const nth = Number(words[2] ?? 1);
                if (!kinds.includes(words[1]) || !Number.isInteger(nth) || nth < 1)
                    throw new Error(`tamper ${kinds.join('|')} [n >= 1]`);
                tamper = { how: words[1], skip: nth - 1 };
                return true;
            }
            case 'refuse-after':
                refuseIn = Number(words[1] ?? 0);
                if (!Number.isInteger(refuseIn) || refuseIn < 0) throw new Error('refuse-after <n>');
                return true;
            case 'count':
                process.stdout.write(`count ${store.size} ${subscriptions.size}\n`);
                return true;
            case 'last':
                process.stdout.write(`last ${lastStored ?? 'none'}\n`);
                return true;
            default:
                return false;
        }
    },
});
