// Times the reference libraries on the steps of bench_wallet: key derivation from a mnemonic
// (@scure/bip39 seed, @scure/sr25519 expansion, two @scure/bip32 paths) and the wallet key
// (BLAKE2b hard derivation, expansion, public key), for comparison with its numbers.
import { load, measure } from './timing.mjs';

const sr = await load('@scure/sr25519');
const { mnemonicToSeedSync } = await load('@scure/bip39');
const { HDKey } = await load('@scure/bip32');
const { blake2b } = await load('@noble/hashes/blake2.js');
const { concatBytes, utf8ToBytes } = await load('@noble/hashes/utils.js');

const phrase = 'legal winner thank year wave sausage worth useful legal winner thank yellow';

const rate = (f, seconds = 1) => {
  const { seconds: elapsed, calls } = measure(f, { seconds, warmup: 3 });
  return elapsed / calls;
};
const show = (name, secondsPerOp) =>
  console.log(`${name.padEnd(40)} ${(secondsPerOp * 1e3).toFixed(3)} ms/op`);

const root = sr.secretFromSeed(mnemonicToSeedSync(phrase).subarray(0, 32));
show('root keypair from mnemonic (scure)', rate(() => {
  const seed = mnemonicToSeedSync(phrase);
  sr.getPublicKey(sr.secretFromSeed(seed.subarray(0, 32)));
}));
show('load from mnemonic (seed, root, 2 x bip32)', rate(() => {
  const seed = mnemonicToSeedSync(phrase);
  sr.getPublicKey(sr.secretFromSeed(seed.subarray(0, 32)));
  const hd = HDKey.fromMasterSeed(seed);
  hd.derive("m/44'/60'/0'/0/0");
  hd.derive("m/84'/0'/0'/0/0");
}));
show('wallet keypair (scure)', rate(() => {
  const mini = blake2b(concatBytes(utf8ToBytes('SchnsHrd'), root, utf8ToBytes('wallet')), { dkLen: 32 });
  sr.getPublicKey(sr.secretFromSeed(mini));
}));
