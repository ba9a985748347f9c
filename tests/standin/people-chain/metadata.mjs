// Runtime metadata (V14) of the stand-in People chain, built with @polkadot/types: the System,
// Sudo, Identity, Resources and PeopleLite pallets with the storage items and calls the kit uses,
// a decoy pallet listed first whose call is also named "attest", and a signed-extension list
// whose extra bytes are 11 zero bytes, the compact nonce, then 0x00 0x00.
import { TypeRegistry } from '@polkadot/types';

export const PALLETS = { System: 0, Attestation: 40, Identity: 50, Resources: 51, Sudo: 6, PeopleLite: 52 };
export const CALLS = { setStorage: 4, sudo: 0, attest: 3, decoyAttest: 7 };

// Signed extensions the registry does not know by name.
export const USER_EXTENSIONS = {
    RestrictOrigins: { extrinsic: { origins: '[u8;10]' }, payload: {} },
    WeightReclaim: { extrinsic: { mode: 'u8' }, payload: {} },
};
export const EXTENSION_NAMES = [
    'CheckNonZeroSender', 'CheckSpecVersion', 'CheckTxVersion', 'CheckGenesis', 'RestrictOrigins',
    'CheckMortality', 'CheckNonce', 'CheckWeight', 'ChargeTransactionPayment', 'WeightReclaim',
];

const prim = (p) => ({ Primitive: p });
const arr = (len, type) => ({ Array: { len, type } });
const field = (name, type, typeName = null) => ({ name, type, typeName, docs: [] });
const variant = (name, fields, index, docs = []) => ({ name, fields, index, docs });
const variants = (list) => ({ Variant: { variants: list } });

function types(opts) {
    const t = [];
    const add = (def, path = [], params = []) => {
        t.push({ id: t.length, type: { path, params, def, docs: [] } });
        return t.length - 1;
    };
    const u8 = add(prim('U8'));
    const a32 = add(arr(32, u8), []);
    const a64 = add(arr(64, u8));
    const a96 = add(arr(96, u8));
    const a65 = add(arr(65, u8));
    const bytes = add({ Sequence: { type: u8 } });
    const a10 = add(arr(10, u8));
    const u32 = add(prim('U32'));
    const unit = add({ Tuple: [] });
    const signatureVariants = () => variants([
        variant('Ed25519', [field(null, a64)], 0),
        variant('Sr25519', [field(null, a64)], 1),
        variant('Ecdsa', [field(null, a65)], 2),
    ]);
    // The extrinsic's signature type, and the same enum without a name for call arguments.
    const extrinsicSig = add(signatureVariants(), ['sp_runtime', 'MultiSignature']);
    const multisig = add(signatureVariants());
    const accountId = add({ Composite: { fields: [field(null, a32)] } }, ['sp_core', 'crypto', 'AccountId32']);
    const multiaddr = add(variants([
        variant('Id', [field(null, accountId)], 0),
        variant('Raw', [field(null, bytes)], 2),
    ]), ['sp_runtime', 'multiaddress', 'MultiAddress'],
    [{ name: 'AccountId', type: accountId }, { name: 'AccountIndex', type: unit }]);
    const registration = add({ Composite: { fields: [
        field('signature', multisig), field('account', a32), field('identifier_key', a65),
        field('username', bytes),
    ] } });
    const option = (inner) => add(variants([variant('None', [], 0), variant('Some', [field(null, inner)], 1)]),
        ['Option'], [{ name: 'T', type: inner }]);
    const optReg = option(registration);
    const optBytes = option(bytes);
    const kv = add({ Tuple: [bytes, bytes] });
    const kvs = add({ Sequence: { type: kv } });
    const systemCall = add(variants([
        variant('remark', [field('remark', bytes)], 0),
        variant('set_storage', [field('items', kvs)], CALLS.setStorage),
    ]), ['frame_system', 'pallet', 'Call']);
    // Listed before PeopleLite's own call type: a scan that takes the first "attest" finds it.
    const decoyCall = add(variants([
        variant('attest', [field('who', a32, 'AccountId')], CALLS.decoyAttest),
    ]), ['pallet_attestation', 'pallet', 'Call']);
    const peopleLiteCall = add(variants([
        variant('revoke', [field('who', a32, 'AccountId')], 0),
        variant('attest', [
            field('candidate', a32, 'AccountId'),
            field('candidate_signature', multisig, 'MultiSignature'),
            field('ring_vrf_key', a32),
            field('proof_of_ownership', a96),
            field('consumer_registration', optReg),
            field('extra_payload', optBytes),
        ], CALLS.attest, ['Registers a lite person.']),
    ]), ['pallet_people_lite', 'pallet', 'Call']);
    const runtimeCall = t.length + 1;
    const sudoCall = add(variants([
        variant('sudo', [field('call', runtimeCall, 'Box<RuntimeCall>')], CALLS.sudo),
    ]), ['pallet_sudo', 'pallet', 'Call']);
    const callVariants = [variant('System', [field(null, systemCall)], PALLETS.System),
        variant('Attestation', [field(null, decoyCall)], PALLETS.Attestation)];
    if (opts.sudo) callVariants.push(variant('Sudo', [field(null, sudoCall)], PALLETS.Sudo));
    if (opts.peopleLite) callVariants.push(variant('PeopleLite', [field(null, peopleLiteCall)], PALLETS.PeopleLite));
    add(variants(callVariants), ['runtime', 'RuntimeCall']);
    const extrinsic = add({ Sequence: { type: u8 } }, ['sp_runtime', 'generic', 'unchecked_extrinsic', 'UncheckedExtrinsic'],
        [{ name: 'Address', type: multiaddr }, { name: 'Call', type: runtimeCall },
            { name: 'Signature', type: extrinsicSig }, { name: 'Extra', type: unit }]);
    return { t, ids: { u8, a32, bytes, a10, u32, unit, systemCall, decoyCall, peopleLiteCall, sudoCall, runtimeCall, extrinsic } };
}

const mapEntry = (name, key, value) => ({
    name, modifier: 'Optional',
    type: { Map: { hashers: ['Blake2_128Concat'], key, value } }, fallback: '0x00', docs: [],
});
const plainEntry = (name, value) => ({ name, modifier: 'Optional', type: { Plain: value }, fallback: '0x00', docs: [] });

// opts: { sudo: bool, peopleLite: bool } (both default true).
export function buildMetadata(opts = {}) {
    opts = { sudo: true, peopleLite: true, ...opts };
    const { t, ids } = types(opts);
    const pallet = (name, index, { storage = null, calls = null } = {}) => ({
        name, storage: storage ? { prefix: name, items: storage } : null,
        calls: calls === null ? null : { type: calls }, events: null, constants: [], errors: null, index,
    });
    const pallets = [
        pallet('System', PALLETS.System, { calls: ids.systemCall }),
        pallet('Attestation', PALLETS.Attestation, { calls: ids.decoyCall }),
        pallet('Identity', PALLETS.Identity, { storage: [mapEntry('UsernameInfoOf', ids.bytes, ids.bytes)] }),
        pallet('Resources', PALLETS.Resources, { storage: [
            mapEntry('UsernameOwnerOf', ids.bytes, ids.a32), mapEntry('Consumers', ids.a32, ids.bytes)] }),
    ];
    if (opts.sudo) pallets.push(pallet('Sudo', PALLETS.Sudo, { storage: [plainEntry('Key', ids.a32)], calls: ids.sudoCall }));
    if (opts.peopleLite) pallets.push(pallet('PeopleLite', PALLETS.PeopleLite, {
        storage: [plainEntry('AttestationCount', ids.u32)], calls: ids.peopleLiteCall }));
    const extensionType = (name) => (name === 'RestrictOrigins' ? ids.a10 : ids.unit);
    const registry = new TypeRegistry();
    const metadata = registry.createType('Metadata', {
        magicNumber: 0x6174656d,
        metadata: { v14: {
            lookup: { types: t },
            pallets,
            extrinsic: { type: ids.extrinsic, version: 4, signedExtensions: EXTENSION_NAMES.map((identifier) => ({
                identifier, type: extensionType(identifier), additionalSigned: ids.unit })) },
            type: ids.runtimeCall,
        } },
    });
    return metadata;
}
