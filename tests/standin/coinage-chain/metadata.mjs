// Runtime metadata V16 of the Coinage stand-in chain, built with @polkadot/types: System (0),
// Balances (10), Assets (14) and Coinage (50) with its calls, storage items and view functions,
// a RuntimeEvent type, and a version-0 transaction-extension list.
import { blake2b } from '@noble/hashes/blake2.js';
import { TypeRegistry } from '@polkadot/types';

class Types {
    constructor() { this.list = []; }
    add(path, def, params = []) {
        const id = this.list.length;
        this.list.push({ id, type: { path, params, def, docs: [] } });
        return id;
    }
    fields(list) { return list.map(([name, type]) => ({ name, type, typeName: null, docs: [] })); }
    prim(p) { return this.add([], { Primitive: p }); }
    composite(path, fields) { return this.add(path, { Composite: { fields: this.fields(fields) } }); }
    variant(path, variants, params = []) {
        return this.add(path, {
            Variant: { variants: variants.map(([name, index, fields = []]) => ({ name, index, fields: this.fields(fields), docs: [] })) },
        }, params);
    }
    seq(t) { return this.add([], { Sequence: { type: t } }); }
    array(len, t) { return this.add([], { Array: { len, type: t } }); }
    tuple(ts) { return this.add([], { Tuple: ts }); }
    compact(t) { return this.add([], { Compact: { type: t } }); }
    option(t) { return this.variant(['Option'], [['None', 0], ['Some', 1, [[null, t]]]], [{ name: 'T', type: t }]); }
}

// View function ids: blake2b-256 of the function's name (the stand-in's own choice; clients read
// them from the metadata).
export const viewId = (name) => '0x' + Buffer.from(blake2b(Buffer.from(`Coinage::${name}`), { dkLen: 32 })).toString('hex');

// `extraExtensions`: [{identifier, kind: 'empty'|'u32'}] appended to the list.
// `pallet`: the Coinage pallet's real argument types (the stand-in's pallet model checks them);
// without it the calls take the small placeholder arguments of the transaction-format tests.
// `legacy`: also the storage items older runtimes kept ring state in (Recyclers,
// RecyclersPendingCoins), which clients read when the view functions fail.
export function buildMetadata(extraExtensions = [], { pallet: palletModel = false, legacy = false } = {}) {
    const t = new Types();
    const u8 = t.prim('U8');
    const u16 = t.prim('U16');
    const u32 = t.prim('U32');
    const u64 = t.prim('U64');
    const u128 = t.prim('U128');
    const bool = t.prim('Bool');
    const unit = t.tuple([]);
    const account = t.array(32, u8);
    const bytes4 = t.array(4, u8);
    const bytes = t.seq(u8);
    const compactU128 = t.compact(u128);
    const compactU32 = t.compact(u32);

    const dispatchInfo = t.composite(['frame_support', 'dispatch', 'DispatchInfo'], [['weight', u64], ['class', u8], ['pays_fee', u8]]);
    const moduleError = t.composite(['sp_runtime', 'ModuleError'], [['index', u8], ['error', bytes4]]);
    const dispatchError = t.variant(['sp_runtime', 'DispatchError'], [
        ['Other', 0], ['CannotLookup', 1], ['BadOrigin', 2], ['Module', 3, [[null, moduleError]]]]);
    const systemEvent = t.variant(['frame_system', 'pallet', 'Event'], [
        ['ExtrinsicSuccess', 0, [['dispatch_info', dispatchInfo]]],
        ['ExtrinsicFailed', 1, [['dispatch_error', dispatchError], ['dispatch_info', dispatchInfo]]]]);
    const systemCall = t.variant(['frame_system', 'pallet', 'Call'], [['remark', 0, [['remark', bytes]]]]);
    const balancesEvent = t.variant(['pallet_balances', 'pallet', 'Event'], [
        ['Withdraw', 8, [['who', account], ['amount', u128]]]]);
    const address = t.variant(['sp_runtime', 'multiaddress', 'MultiAddress'], [['Id', 0, [[null, account]]]],
        [{ name: 'AccountId', type: account }, { name: 'AccountIndex', type: unit }]);
    const balancesCall = t.variant(['pallet_balances', 'pallet', 'Call'], [
        ['transfer_allow_death', 0, [['dest', address], ['value', compactU128]]],
        ['transfer_keep_alive', 3, [['dest', address], ['value', compactU128]]]]);
    const assetsEvent = t.variant(['pallet_assets', 'pallet', 'Event'], [
        ['Transferred', 3, [['asset_id', u32], ['from', account], ['to', account], ['amount', u128]]]]);
    // XCM v4 locations as the Assets pallet of the asset hub names its assets.
    const junction = t.variant(['staging_xcm', 'v4', 'junction', 'Junction'], [
        ['Parachain', 0, [[null, compactU32]]], ['PalletInstance', 4, [[null, u8]]], ['GeneralIndex', 5, [[null, compactU128]]]]);
    const junctions = t.variant(['staging_xcm', 'v4', 'junctions', 'Junctions'], [
        ['Here', 0], ['X1', 1, [[null, t.array(1, junction)]]], ['X2', 2, [[null, t.array(2, junction)]]], ['X3', 3, [[null, t.array(3, junction)]]]]);
    const location = t.composite(['staging_xcm', 'v4', 'location', 'Location'], [['parents', u8], ['interior', junctions]]);
    const assetsCall = t.variant(['pallet_assets', 'pallet', 'Call'], [
        ['transfer', 8, [['id', location], ['target', address], ['amount', compactU128]]]]);
    const coinageEvent = t.variant(['pallet_coinage', 'pallet', 'Event'], [['CoinsSplit', 0, [['owner', account]]]]);
    const outputs = t.seq(t.tuple([u8, t.seq(account)]));
    const assetSource = t.variant(['pallet_coinage', 'ExternalAsset'], [['Stable', 0]]);
    const coinageCall = palletModel
        ? t.variant(['pallet_coinage', 'pallet', 'Call'], [
            ['load_recycler_with_external_asset', 0, [['asset', assetSource], ['value', u8], ['member', account], ['proof_of_ownership', t.array(96, u8)]]],
            ['split', 1, [['outputs', outputs]]],
            ['unload_recycler_into_coins', 2, [['aliases', t.seq(account)], ['value', u8], ['ring', u32], ['revision', u32], ['outputs', outputs]]]])
        : t.variant(['pallet_coinage', 'pallet', 'Call'], [
            ['load_recycler_with_external_asset', 0, [['coin', u8], ['owner', account]]],
            ['split', 1, [['coin', u8], ['to', account]]],
            ['unload_recycler_into_coins', 2, [['period', u32]]]]);
    const runtimeEvent = t.variant(['orvaline_runtime', 'RuntimeEvent'], [
        ['System', 0, [[null, systemEvent]]], ['Balances', 10, [[null, balancesEvent]]],
        ['Assets', 14, [[null, assetsEvent]]], ['Coinage', 50, [[null, coinageEvent]]]]);
    const runtimeCall = t.variant(['orvaline_runtime', 'RuntimeCall'], [
        ['System', 0, [[null, systemCall]]], ['Balances', 10, [[null, balancesCall]]],
        ['Assets', 14, [[null, assetsCall]]], ['Coinage', 50, [[null, coinageCall]]]]);
    const runtimeError = t.variant(['orvaline_runtime', 'RuntimeError'], [['System', 0]]);
    const signature = t.variant(['sp_runtime', 'MultiSignature'], [
        ['Ed25519', 0, [[null, t.array(64, u8)]]], ['Sr25519', 1, [[null, t.array(64, u8)]]]]);
    // What the reference library inspects to find the runtime's call and event types.
    t.add(['sp_runtime', 'generic', 'unchecked_extrinsic', 'UncheckedExtrinsic'], { Sequence: { type: u8 } }, [
        { name: 'Address', type: address }, { name: 'Call', type: runtimeCall },
        { name: 'Signature', type: signature }, { name: 'Extra', type: unit }]);
    const phase = t.variant(['frame_system', 'Phase'], [['ApplyExtrinsic', 0, [[null, u32]]], ['Finalization', 1], ['Initialization', 2]]);
    t.add(['frame_system', 'EventRecord'], { Composite: { fields: t.fields([['phase', phase], ['event', runtimeEvent], ['topics', t.seq(t.array(32, u8))]]) } }, [
        { name: 'E', type: runtimeEvent }, { name: 'T', type: t.array(32, u8) }]);
    const coin = t.composite(['pallet_coinage', 'Coin'], [['value', u8], ['age', u16]]);
    const ringStatus = t.composite(['indiv_support', 'traits', 'RingStatus'], [['total', u32], ['included', u32], ['next', t.option(u64)]]);

    // Transaction extensions.
    const h256 = t.array(32, u8);
    const empty = (name) => t.composite(['frame_system', 'extensions', name], []);
    // Disabled encodes as 00: the byte that follows AsCoinage in what an unload's proofs sign.
    const verify = t.variant(['verify_signature', 'VerifySignature'], [
        ['Disabled', 0], ['Signed', 1, [['signature', t.array(64, u8)]]]]);
    const proof = t.variant(['pallet_coinage', 'UnloadProof'], [
        ['Sr25519', 1, [['signature', t.array(64, u8)], ['account', t.array(32, u8)]]]]);
    const asCoinageKind = t.variant(['pallet_coinage', 'AsCoinage'], [
        ['AsCoin', 0],
        ['AsUnloadTokenLitePeople', 2, [['proof', proof], ['period', u32], ['counter', u32], ['alias_proofs', t.seq(t.array(788, u8))]]]]);
    const era = t.variant(['sp_runtime', 'generic', 'era', 'Era'], [['Immortal', 0], ['Mortal1', 1, [[null, u8]]]]);
    const extensions = [
        // AsCoinage first: the extensions after it are what an unload's alias proofs sign.
        ['AsCoinage', t.option(asCoinageKind), unit],
        ['VerifyMultiSignature', verify, unit],
        ['RestrictOrigins', t.composite(['pallet_origins', 'RestrictOrigins'], [[null, bool]]), unit],
        ['CheckNonZeroSender', empty('CheckNonZeroSender'), unit],
        ['CheckSpecVersion', empty('CheckSpecVersion'), u32],
        ['CheckTxVersion', empty('CheckTxVersion'), u32],
        ['CheckGenesis', empty('CheckGenesis'), h256],
        ['CheckMortality', t.composite(['frame_system', 'extensions', 'CheckMortality'], [[null, era]]), h256],
        ['CheckNonce', t.composite(['frame_system', 'extensions', 'CheckNonce'], [[null, compactU32]]), unit],
        ['CheckWeight', empty('CheckWeight'), unit],
        ['ChargeAssetTxPayment', t.composite(['pallet_asset_tx_payment', 'ChargeAssetTxPayment'], [['tip', compactU128], ['asset_id', t.option(u32)]]), unit],
    ];
    for (const e of extraExtensions) {
        extensions.push([e.identifier, e.kind === 'u32' ? u32 : empty(e.identifier), unit]);
    }

    const notDeprecated = { NotDeprecated: null };
    const item = (name, hashers, key, value) => ({
        name, modifier: 'Optional',
        type: hashers.length ? { Map: { hashers, key, value } } : { Plain: value },
        fallback: '0x00', docs: [], deprecationInfo: notDeprecated,
    });
    const pallet = (name, index, { calls, events, storage, views = [] }) => ({
        name,
        storage: storage ? { prefix: name, items: storage } : null,
        calls: calls === undefined ? null : { type: calls, deprecationInfo: new Map() },
        events: events === undefined ? null : { type: events, deprecationInfo: new Map() },
        constants: [], errors: null, associatedTypes: [],
        viewFunctions: views.map(([name, inputs, output]) => ({
            id: viewId(name), name, inputs: inputs.map(([n, ty]) => ({ name: n, type: ty })), output, docs: [], deprecationInfo: notDeprecated,
        })),
        index, docs: [], deprecationInfo: notDeprecated,
    });
    const ring = [['coin', u8], ['ring', u32]];
    const metadata = {
        lookup: { types: t.list },
        pallets: [
            pallet('System', 0, { calls: systemCall, events: systemEvent, storage: [item('Events', [], 0, bytes)] }),
            pallet('Balances', 10, { calls: balancesCall, events: balancesEvent }),
            pallet('Assets', 14, { calls: assetsCall, events: assetsEvent }),
            pallet('Coinage', 50, {
                calls: coinageCall, events: coinageEvent,
                storage: [
                    item('CoinsByOwner', ['Blake2_128Concat'], account, coin),
                    item('RecyclersCoinToRecycler', ['Blake2_128Concat'], account, bytes),
                    item('ConsumedFreeUnloadTokens', ['Twox64Concat', 'Twox64Concat'], t.tuple([u32, account]), u8),
                    ...(legacy ? [
                        item('Recyclers', ['Twox64Concat', 'Twox64Concat'], t.tuple([u8, u32]),
                            t.composite(['pallet_coinage', 'RecyclerState'], [['size_included', u32], ['size_pending', u32], ['revision', u32]])),
                        item('RecyclersPendingCoins', ['Twox64Concat', 'Twox64Concat'], t.tuple([u8, u32]), t.seq(account)),
                    ] : []),
                ],
                views: [
                    ['get_recycler_members', ring, t.seq(account)],
                    ['get_recycler_ring_status', ring, t.option(ringStatus)],
                    ['get_recycler_ring_revision', ring, t.option(u32)],
                ],
            }),
        ],
        extrinsic: {
            versions: [4, 5], addressType: address, callType: runtimeCall, signatureType: signature,
            transactionExtensionsByVersion: new Map([[0, extensions.map((_, i) => i)]]),
            transactionExtensions: extensions.map(([identifier, type, implicit]) => ({ identifier, type, implicit })),
        },
        apis: [],
        outerEnums: { callType: runtimeCall, eventType: runtimeEvent, errorType: runtimeError },
        custom: { map: new Map() },
    };
    const registry = new TypeRegistry();
    const body = registry.createType('MetadataV16', metadata).toU8a();
    return Buffer.concat([Buffer.from('meta'), Buffer.from([16]), Buffer.from(body)]);
}
