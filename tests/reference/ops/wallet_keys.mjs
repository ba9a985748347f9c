// Wallet keys of a mnemonic, computed independently: @scure/bip39 seed, @scure/sr25519 Ed25519-mode
// expansion, @noble/hashes BLAKE2b, @noble/curves P-256 and Ed25519, @scure/bip32.
// @scure/sr25519 keeps the secret scalar multiplied by the cofactor 8; the wallet hashes the
// scalar itself (reduced, not multiplied), so secrets are converted at this boundary.
// Input: { phrases: [text], ed25519: [{ app: hex, index }], verify: [{ phrase, message: hex,
//          sr25519: hex, ed25519: hex, app: hex, index }] }.
import * as sr from '@scure/sr25519';
import { mnemonicToSeedSync } from '@scure/bip39';
import { HDKey } from '@scure/bip32';
import { blake2b } from '@noble/hashes/blake2.js';
import { bytesToHex, concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { p256 } from '@noble/curves/nist.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToNumberLE, numberToBytesLE } from '@noble/curves/utils.js';

const canonical = (scureSecret) =>
  concatBytes(numberToBytesLE(bytesToNumberLE(scureSecret.subarray(0, 32)) >> 3n, 32),
              scureSecret.subarray(32, 64));
const toScure = (canon) =>
  concatBytes(numberToBytesLE(bytesToNumberLE(canon.subarray(0, 32)) << 3n, 32),
              canon.subarray(32, 64));
const expand = (mini) => canonical(sr.secretFromSeed(mini));
const pub = (canon) => sr.getPublicKey(toScure(canon));
const hard = (parent, junction) =>
  expand(blake2b(concatBytes(utf8ToBytes('SchnsHrd'), parent, junction), { dkLen: 32 }));
const le32 = (i) => Uint8Array.of(i & 0xff, (i >>> 8) & 0xff, (i >>> 16) & 0xff, (i >>> 24) & 0xff);

const keysOf = (phrase) => {
  const seed = mnemonicToSeedSync(phrase);
  const root = expand(seed.subarray(0, 32));
  const wallet = hard(root, utf8ToBytes('wallet'));
  const chat = hard(wallet, utf8ToBytes('chat'));
  return { seed, root, wallet, chat };
};
const ed25519Seed = (root, appHex, index) =>
  hard(hard(hard(root, utf8ToBytes('ed25519')), hexToBytes(appHex)), le32(index)).subarray(0, 32);

export default ({ phrases = [], ed25519: edCases = [], verify = [] }) => ({
  keys: phrases.map((phrase) => {
    const { seed, root, wallet, chat } = keysOf(phrase);
    const p256Secret = blake2b(chat.subarray(0, 32), { dkLen: 32 });
    const hd = HDKey.fromMasterSeed(seed);
    const eth = hd.derive("m/44'/60'/0'/0/0");
    const btc = hd.derive("m/84'/0'/0'/0/0");
    return {
      root_secret: bytesToHex(root),
      root_public: bytesToHex(pub(root)),
      wallet_secret: bytesToHex(wallet),
      wallet_public: bytesToHex(pub(wallet)),
      chat_public: bytesToHex(pub(chat)),
      p256_secret: bytesToHex(p256Secret),
      p256_public: bytesToHex(p256.getPublicKey(p256Secret, false)),
      entropy: bytesToHex(blake2b(root.subarray(0, 32), { dkLen: 32 })),
      eth_key: bytesToHex(eth.privateKey),
      eth_public: bytesToHex(eth.publicKey),
      btc_key: bytesToHex(btc.privateKey),
      btc_public: bytesToHex(btc.publicKey),
      ed25519: edCases.map(({ app, index }) =>
        bytesToHex(ed25519.getPublicKey(ed25519Seed(root, app, index)))),
    };
  }),
  verify: verify.map(({ phrase, message, sr25519, ed25519: edSig, app, index }) => {
    const { root, wallet } = keysOf(phrase);
    const msg = hexToBytes(message);
    const edSeed = ed25519Seed(root, app, index);
    return {
      sr25519_ok: sr.verify(msg, hexToBytes(sr25519), pub(wallet)),
      ed25519_ok: ed25519.verify(hexToBytes(edSig), msg, ed25519.getPublicKey(edSeed)),
      ed25519_expected: bytesToHex(ed25519.sign(msg, edSeed)),
      // A signature by the reference library, for our verifier.
      sr25519_reference: bytesToHex(sr.sign(toScure(wallet), msg)),
    };
  }),
});
