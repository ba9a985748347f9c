// BIP-39 reference values from @scure/bip39: phrases from entropy, validation, seeds.
// Input: { entropy: [hex], validate: [phrase], seeds: [{ phrase, passphrase }] }.
import { entropyToMnemonic, mnemonicToSeedSync, validateMnemonic } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';

export default (input) => ({
  phrases: (input.entropy ?? []).map((e) => entropyToMnemonic(hexToBytes(e), wordlist)),
  valid: (input.validate ?? []).map((p) => validateMnemonic(p, wordlist)),
  seeds: (input.seeds ?? []).map((s) => bytesToHex(mnemonicToSeedSync(s.phrase, s.passphrase))),
});
