// Account balances of the stand-in Coinage chain, kept only when the node is started with a
// faucet (--faucet <secret URI>): the faucet's account, derived from the URI by
// @polkadot/util-crypto, starts rich in the native token and the asset; every other account starts
// empty. Balances and Assets transfers then move real amounts and fail at dispatch, as a runtime's
// would, when the sender holds too little; voucher loads are paid in the asset (a cent is 10^16
// of its units, the asset having 18 decimals).
import { cryptoWaitReady, keyExtractSuri, keyFromPath, mnemonicToMiniSecret, sr25519PairFromSeed } from '@polkadot/util-crypto';

// The development phrase a URI made of a path alone derives from.
const DEV_PHRASE = 'bottom drive obey lake curtain smoke basket hold race lonely fit walk';
const CENT = 10n ** 16n;
export const FAUCET_NATIVE = 10n ** 22n;
export const FAUCET_ASSET = 10n ** 30n;
// Module errors: Balances.InsufficientBalance, Assets.BalanceLow.
const NATIVE_LOW = '0x030a02000000';
const ASSET_LOW = '0x030e00000000';

const hex = (u8) => '0x' + Buffer.from(u8).toString('hex');

// The sr25519 account of a secret URI (phrase, hard and soft junctions, password).
export async function accountOfSuri(suri) {
    await cryptoWaitReady();
    const { phrase, password, path } = keyExtractSuri(suri.startsWith('/') ? DEV_PHRASE + suri : suri);
    const pair = keyFromPath(sr25519PairFromSeed(mnemonicToMiniSecret(phrase, password)), path, 'sr25519');
    return hex(pair.publicKey);
}

// The general index of an XCM location (the asset's id), or null.
function generalIndex(location) {
    const interior = location?.interior ?? {};
    for (const junctions of Object.values(interior)) {
        for (const j of Array.isArray(junctions) ? junctions : [junctions]) {
            if (j && j.generalIndex !== undefined) return BigInt(j.generalIndex);
        }
    }
    return null;
}

// A MultiAddress's account (an Id; other kinds name nobody the stand-in knows).
function destination(address) {
    if (address.type !== 'Id') throw new Error(`unsupported destination ${address.type}`);
    return address.value.toHex();
}

export function createLedger({ assetId }) {
    const accounts = new Map();  // account hex -> { native, asset } (bigint)
    const of = (who) => {
        if (!accounts.has(who)) accounts.set(who, { native: 0n, asset: 0n });
        return accounts.get(who);
    };

    // For a decoded Balances or Assets transfer: a function that applies it and answers a dispatch
    // error when the sender cannot pay; null for other calls.
    function transfer(decoded) {
        const method = decoded.method;
        if (!decoded.signed || !method) return null;
        if (decoded.pallet === 'balances' && decoded.call.startsWith('transfer')) {
            const to = destination(method.args[0]);
            const amount = method.args[1].unwrap().toBigInt();
            return () => move(decoded.signer, to, 'native', amount, NATIVE_LOW);
        }
        if (decoded.pallet === 'assets' && decoded.call === 'transfer') {
            const id = generalIndex(method.args[0].toJSON());
            const to = destination(method.args[1]);
            const amount = method.args[2].unwrap().toBigInt();
            if (id !== assetId) return () => ASSET_LOW;  // nobody holds any other asset
            return () => move(decoded.signer, to, 'asset', amount, ASSET_LOW);
        }
        return null;
    }

    function move(from, to, kind, amount, low) {
        if (of(from)[kind] < amount) return low;
        of(from)[kind] -= amount;
        of(to)[kind] += amount;
        return undefined;
    }

    // A voucher load of 2^exponent cents paid by `who`: a dispatch error when it holds too little.
    function chargeLoad(who, exponent) {
        const price = (1n << BigInt(exponent)) * CENT;
        if (of(who).asset < price) return ASSET_LOW;
        of(who).asset -= price;
        return undefined;
    }

    return {
        transfer,
        chargeLoad,
        endow(who, native, asset) { of(who).native += native; of(who).asset += asset; },
        balance(who) { const a = of(who); return `${a.native} ${a.asset}`; },
        snapshot: () => Object.fromEntries([...accounts].map(([k, v]) => [k, [String(v.native), String(v.asset)]])),
        restore(saved) {
            for (const [k, [n, a]] of Object.entries(saved ?? {})) accounts.set(k, { native: BigInt(n), asset: BigInt(a) });
        },
    };
}
