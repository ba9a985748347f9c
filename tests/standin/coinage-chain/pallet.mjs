// The Coinage pallet of the stand-in chain: coins by owner, recyclers divided into rings with
// their revisions, voucher loads (ownership checked by verifiablejs), splits signed by the coin's
// key, unloads paid with free unload tokens whose ring-VRF alias proofs verifiablejs validates
// against the ring at the named revision and the inherited implication recomputed here from the
// extrinsic's own bytes, and the consumed-token store. State lives in the node's storage map
// under the keys a real runtime would use, so storage reads need nothing special. Every owner a
// coin was ever made for is counted, so a test can see a key that received coins twice.
import { blake2b } from '@noble/hashes/blake2.js';
import * as sr25519 from '@scure/sr25519';
import { blake2AsU8a, xxhashAsU8a } from '@polkadot/util-crypto';
import vrf from 'verifiablejs/nodejs';

const hex = (u8) => '0x' + Buffer.from(u8).toString('hex');
const bytes = (h) => Buffer.from(h.replace(/^0x/, ''), 'hex');
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };
const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
const compact = (n) => {
    if (n < 64) return Buffer.from([n << 2]);
    if (n < 1 << 14) return Buffer.from([((n << 2) | 1) & 0xff, n >> 6]);
    const b = Buffer.alloc(4); b.writeUInt32LE(((n << 2) | 2) >>> 0); return b;
};
const twox128 = (t) => Buffer.from(xxhashAsU8a(Buffer.from(t), 128));
const blake2_128Concat = (k) => Buffer.concat([Buffer.from(blake2AsU8a(k, 128)), k]);
const twox64Concat = (k) => Buffer.concat([Buffer.from(xxhashAsU8a(k, 64)), k]);
const key = (item, ...parts) => hex(Buffer.concat([twox128('Coinage'), twox128(item), ...parts]));

const GROUP_ORDER = 2n ** 252n + 27742317777372353535851937790883648493n;

export const REFUSE = {
    call: '0x010000',
    payment: '0x010001',
    badProof: '0x010004',
    staleRevision: '0x0100073b',  // Invalid(Custom(59))
    tokenUsed: '0x0100073c',      // Invalid(Custom(60))
};

// Little reader over a Buffer; throws on a short read.
class Reader {
    constructor(buf) { this.b = buf; this.o = 0; }
    take(n) { if (this.o + n > this.b.length) throw new Error('short'); const s = this.b.subarray(this.o, this.o + n); this.o += n; return s; }
    u8() { return this.take(1)[0]; }
    u32() { return this.take(4).readUInt32LE(0); }
    compact() {
        const f = this.b[this.o];
        if ((f & 3) === 0) { this.o += 1; return f >> 2; }
        if ((f & 3) === 1) return this.take(2).readUInt16LE(0) >> 2;
        if ((f & 3) === 2) return this.take(4).readUInt32LE(0) >>> 2;
        throw new Error('big compact');
    }
    groups() {
        const out = [];
        for (let n = this.compact(); n > 0; n--) {
            const exponent = this.u8();
            const owners = [];
            for (let k = this.compact(); k > 0; k--) owners.push(hex(this.take(32)));
            out.push({ exponent, owners });
        }
        return out;
    }
}

// `ringDomain` 'full': verifiablejs checks only small-domain proofs, so full-domain alias proofs are
// taken as they come (a test hands them to the independent verifier of tests/reference).
// `chargeLoad(signer, value)`, when given, pays for a voucher load: it answers a dispatch error
// when the signer cannot pay.
export function createPallet({ storage, genesis, versions, extensionList, tokenLabel, recyclerContext, legacy = false, ringDomain = 'small', ringLimit = 255, chargeLoad = null }) {
    const rings = new Map();   // `${value}/${ring}` -> { members: [hex], history: [[hex]] }
    const usedAliases = new Set();
    const received = new Map();  // owner hex -> number of coins ever made for it
    const switches = { viewRevisionOffset: 0, pendingLoads: false, failViews: false, coinsEverywhere: null };
    const pending = [];        // { value, member } waiting for `include`

    const ringOf = (value, ring) => rings.get(`${value}/${ring}`);
    const setCoin = (owner, value, age) => {
        received.set(owner, (received.get(owner) ?? 0) + 1);
        storage.set(key('CoinsByOwner', blake2_128Concat(bytes(owner))), hex(Buffer.concat([Buffer.from([value]), u16(age)])));
    };
    const coinOf = (owner) => {
        const v = storage.get(key('CoinsByOwner', blake2_128Concat(bytes(owner))));
        if (!v) return null;
        const b = bytes(v);
        return { value: b[0], age: b.readUInt16LE(1) };
    };
    const removeCoin = (owner) => storage.delete(key('CoinsByOwner', blake2_128Concat(bytes(owner))));
    const locationKey = (member) => key('RecyclersCoinToRecycler', blake2_128Concat(bytes(member)));
    const ringKey = (item, value, ring) => key(item, twox64Concat(Buffer.from([value])), twox64Concat(u32(ring)));
    // The older runtimes' copies of the ring state (pending members are listed under ring 0).
    function writeLegacy(value) {
        if (!legacy) return;
        const waiting = pending.filter((p) => p.value === value).map((p) => bytes(p.member));
        storage.set(ringKey('RecyclersPendingCoins', value, 0), hex(Buffer.concat([compact(waiting.length), ...waiting])));
        for (let ring = 0; ringOf(value, ring); ring++) {
            const r = ringOf(value, ring);
            storage.set(ringKey('Recyclers', value, ring), hex(Buffer.concat([u32(r.members.length), u32(ring === 0 ? waiting.length : 0), u32(r.history.length - 1)])));
        }
    }
    const tokenKey = (period, alias) => key('ConsumedFreeUnloadTokens', twox64Concat(u32(period)), twox64Concat(bytes(alias)));

    // A member joins the first ring of its value with room; the ring's revision grows.
    function includeMember(value, member) {
        let ring = 0;
        while (ringOf(value, ring) && ringOf(value, ring).members.length >= ringLimit) ring++;
        const r = ringOf(value, ring) ?? { members: [], history: [] };
        rings.set(`${value}/${ring}`, r);
        r.members.push(member);
        r.history.push([...r.members]);
        const revision = r.history.length - 1;
        storage.set(locationKey(member), hex(Buffer.concat([Buffer.from([value]), u32(ring), u32(revision)])));
        writeLegacy(value);
    }

    const tokenContext = (period, slot) => Buffer.concat([tokenLabel, u32(period), u32(slot)]);
    const liteAlias = (account, context) => hex(blake2b(Buffer.concat([bytes(account), compact(context.length), context]), { dkLen: 32 }));
    const validPeriods = (now) => {
        const current = Math.floor(now / 86400);
        const earlier = Math.floor(Math.max(0, now - 3600) / 86400);
        return earlier === current ? [current] : [earlier, current];
    };

    // The value an unload token must prove: the extension version, the call, then the explicit
    // and implicit bytes of every extension after AsCoinage.
    function implication(body, asCoinageEnd, callBytes) {
        const explicitAfter = body.subarray(asCoinageEnd, body.length - callBytes.length);
        const implicit = [];
        const after = extensionList.slice(extensionList.findIndex((e) => e.identifier === 'AsCoinage') + 1);
        for (const e of after) {
            if (e.identifier === 'CheckSpecVersion') implicit.push(u32(versions().spec));
            if (e.identifier === 'CheckTxVersion') implicit.push(u32(versions().tx));
            if (e.identifier === 'CheckGenesis' || e.identifier === 'CheckMortality') implicit.push(bytes(genesis));
        }
        return Buffer.from(blake2b(Buffer.concat([Buffer.from([0]), callBytes, explicitAfter, ...implicit]), { dkLen: 32 }));
    }

    // Checks a decoded extrinsic against the pallet; returns { refuse, reason } or { apply }.
    function check(decoded, extHex) {
        if (decoded.pallet !== 'coinage') return { apply: () => {} };
        const args = new Reader(bytes(decoded.args));
        const callBytes = Buffer.concat([bytes(decoded.callIndex), bytes(decoded.args)]);
        try {
            if (decoded.call === 'loadRecyclerWithExternalAsset') {
                if (!decoded.signed) return { refuse: REFUSE.badProof, reason: 'unsigned load' };
                args.u8();
                const value = args.u8();
                const member = args.take(32);
                const proof = args.take(96);
                if (value > 14) return { refuse: REFUSE.call, reason: 'bad coin value' };
                if (!vrf.verify_signature(proof, bytes(decoded.signer), member)) return { refuse: REFUSE.badProof, reason: 'proof of ownership' };
                if (storage.has(locationKey(hex(member))) || pending.some((p) => p.member === hex(member))) return { refuse: REFUSE.call, reason: 'member already loaded' };
                return {
                    apply: () => {
                        const unpaid = chargeLoad?.(decoded.signer, value);
                        if (unpaid) return unpaid;
                        if (!switches.pendingLoads) return includeMember(value, hex(member));
                        // A pending member's location names only its coin value.
                        pending.push({ value, member: hex(member) });
                        storage.set(locationKey(hex(member)), hex(Buffer.from([value])));
                        writeLegacy(value);
                    },
                };
            }
            if (decoded.call === 'split') {
                if (!decoded.signed || !decoded.extensions.asCoinage) return { refuse: REFUSE.payment, reason: 'split not paid by a coin' };
                const coin = coinOf(decoded.signer);
                if (!coin) return { refuse: REFUSE.payment, reason: 'signer owns no coin' };
                const groups = args.groups();
                const total = groups.reduce((s, g) => s + g.owners.length * 2 ** g.exponent, 0);
                if (total !== 2 ** coin.value || groups.some((g) => g.exponent > 14)) return { refuse: REFUSE.call, reason: `outputs ${total} for a coin of ${2 ** coin.value}` };
                return { apply: () => { removeCoin(decoded.signer); for (const g of groups) for (const o of g.owners) setCoin(o, g.exponent, coin.age + 1); } };
            }
            if (decoded.call === 'unloadRecyclerIntoCoins') return checkUnload(decoded, extHex, args, callBytes);
        } catch (e) {
            return { refuse: REFUSE.call, reason: `arguments: ${e.message}` };
        }
        return { refuse: REFUSE.call, reason: 'unknown call' };
    }

    function checkUnload(decoded, extHex, args, callBytes) {
        const aliases = [];
        for (let n = args.compact(); n > 0; n--) aliases.push(hex(args.take(32)));
        const value = args.u8();
        const ringIndex = args.u32();
        const revision = args.u32();
        const groups = args.groups();
        // The general extrinsic: length, 45 00, then AsCoinage first.
        const all = bytes(extHex);
        const lenReader = new Reader(all);
        lenReader.compact();
        const body = all.subarray(lenReader.o);
        const r = new Reader(body);
        if (r.u8() !== 0x45 || r.u8() !== 0x00) return { refuse: REFUSE.call, reason: 'not a general extrinsic' };
        if (extensionList[0].identifier !== 'AsCoinage') return { refuse: REFUSE.call, reason: 'stand-in expects AsCoinage first' };
        if (r.u8() !== 1 || r.u8() !== 2 || r.u8() !== 1) return { refuse: REFUSE.payment, reason: 'unload not paid by a token' };
        const signature = r.take(64);
        const account = r.take(32);
        const period = r.u32();
        const counter = r.u32();
        const proofs = [];
        for (let n = r.compact(); n > 0; n--) proofs.push(r.take(788));
        const message = implication(body, r.o, callBytes);
        const ring = ringOf(value, ringIndex);
        if (!ring) return { refuse: REFUSE.call, reason: 'no such ring' };
        if (revision !== ring.history.length - 1) return { refuse: REFUSE.staleRevision, reason: `stale revision ${revision}` };
        if (!sr25519.verify(message, signature, account)) return { refuse: REFUSE.badProof, reason: 'token signature' };
        const now = Math.floor(Date.now() / 1000);
        if (!validPeriods(now).includes(period) || counter >= 10) return { refuse: REFUSE.badProof, reason: 'token period or slot' };
        const alias = liteAlias(hex(account), tokenContext(period, counter));
        if (storage.has(tokenKey(period, alias))) return { refuse: REFUSE.tokenUsed, reason: 'token consumed' };
        if (proofs.length !== aliases.length || aliases.length === 0) return { refuse: REFUSE.badProof, reason: 'alias proof count' };
        const members = Buffer.concat([compact(ring.members.length), ...ring.members.map(bytes)]);
        for (let i = 0; ringDomain === 'small' && i < proofs.length; i++) {
            let got;
            try {
                got = hex(vrf.validate(proofs[i], members, recyclerContext, message));
            } catch {
                return { refuse: REFUSE.badProof, reason: `alias proof ${i} refused by verifiablejs` };
            }
            if (got !== aliases[i]) return { refuse: REFUSE.badProof, reason: `alias proof ${i} is for another alias` };
            if (usedAliases.has(got)) return { refuse: REFUSE.badProof, reason: `alias ${i} already unloaded` };
        }
        if (new Set(aliases).size !== aliases.length) return { refuse: REFUSE.badProof, reason: 'repeated alias' };
        const total = groups.reduce((s, g) => s + g.owners.length * 2 ** g.exponent, 0);
        if (total !== aliases.length * 2 ** value) return { refuse: REFUSE.call, reason: `outputs ${total} for ${aliases.length} vouchers of ${2 ** value}` };
        return {
            apply: () => {
                storage.set(tokenKey(period, alias), '0x01');
                for (const a of aliases) usedAliases.add(a);
                for (const g of groups) for (const o of g.owners) setCoin(o, g.exponent, 1);
            },
        };
    }

    // A storage value the pallet makes up instead of keeping: with `coins-everywhere <value>`, the
    // coin every owner without one seems to hold (a node that would keep a recovery scanning).
    const coinPrefix = key('CoinsByOwner');
    function madeUp(storageKey) {
        if (switches.coinsEverywhere === null || !storageKey.startsWith(coinPrefix)) return undefined;
        return hex(Buffer.concat([Buffer.from([switches.coinsEverywhere]), u16(0)]));
    }

    // View functions by name: the output bytes, or null for "no answer" (the node fails the call).
    function view(name, value, ringIndex) {
        if (switches.failViews) return null;
        const ring = ringOf(value, ringIndex);
        if (name === 'get_recycler_members') {
            const m = ring?.members ?? [];
            return Buffer.concat([compact(m.length), ...m.map(bytes)]);
        }
        if (name === 'get_recycler_ring_status') {
            if (!ring) return Buffer.from([0]);
            return Buffer.concat([Buffer.from([1]), u32(ring.members.length), u32(ring.members.length), Buffer.from([0])]);
        }
        if (name === 'get_recycler_ring_revision') {
            if (!ring) return Buffer.from([0]);
            return Buffer.concat([Buffer.from([1]), u32(Math.max(0, ring.history.length - 1 + switches.viewRevisionOffset))]);
        }
        return null;
    }

    function command(words) {
        switch (words[0]) {
            case 'coin': setCoin(words[1], Number(words[2]), Number(words[3] ?? 0)); return true;
            case 'member': includeMember(Number(words[1]), words[2]); return true;
            case 'pending-loads': switches.pendingLoads = words[1] === 'on'; return true;
            case 'include': for (const p of pending.splice(0)) includeMember(p.value, p.member); return true;
            case 'view-revision-offset': switches.viewRevisionOffset = Number(words[1]); return true;
            case 'fail-views': switches.failViews = words[1] === 'on'; return true;
            case 'coins-everywhere': switches.coinsEverywhere = words[1] === 'off' ? null : Number(words[1]); return true;
            case 'consume-token': storage.set(tokenKey(Number(words[1]), liteAlias(words[2], tokenContext(Number(words[1]), Number(words[3])))), '0x01'); return true;
            case 'reused': {
                const twice = [...received].filter(([, n]) => n > 1).map(([owner]) => owner);
                process.stdout.write(['reused', twice.length, ...twice].join(' ') + '\n');
                return true;
            }
            case 'owned': process.stdout.write(`owned ${owned(words.slice(1))}\n`); return true;
            default: return false;
        }
    }

    // A canonical sr25519 secret (scalar below the group order, little-endian, then the nonce) in
    // the form @scure/sr25519 takes: the scalar multiplied by the cofactor 8.
    function edForm(secret) {
        let scalar = 0n;
        for (let i = 31; i >= 0; i--) scalar = (scalar << 8n) | BigInt(secret[i]);
        if (scalar === 0n || scalar >= GROUP_ORDER) throw new Error('secret key is not canonical');
        const out = Buffer.from(secret);
        scalar <<= 3n;
        for (let i = 0; i < 32; i++, scalar >>= 8n) out[i] = Number(scalar & 0xffn);
        return out;
    }

    // "<cents> <coins>" that the given keys own now: 32-byte accounts, or 64-byte sr25519 secret
    // keys whose public keys @scure/sr25519 derives. A key given twice counts once.
    function owned(keys) {
        const owners = new Set(keys.map((k) => {
            const b = bytes(k);
            if (b.length === 64) return hex(sr25519.getPublicKey(edForm(b)));
            if (b.length === 32) return hex(b);
            throw new Error(`a key is 32 or 64 bytes, got ${b.length}`);
        }));
        let cents = 0n;
        let coins = 0;
        for (const owner of owners) {
            const coin = coinOf(owner);
            if (coin) { cents += 1n << BigInt(coin.value); coins += 1; }
        }
        return `${cents} ${coins}`;
    }

    // The pallet's state outside the storage map, for a node that keeps its chain in a file.
    const snapshot = () => ({
        rings: [...rings], usedAliases: [...usedAliases], pending, received: [...received],
    });
    function restore(saved) {
        for (const [k, r] of saved.rings ?? []) rings.set(k, r);
        for (const a of saved.usedAliases ?? []) usedAliases.add(a);
        pending.push(...(saved.pending ?? []));
        for (const [owner, n] of saved.received ?? []) received.set(owner, n);
    }

    return { check, view, command, snapshot, restore, madeUp };
}
