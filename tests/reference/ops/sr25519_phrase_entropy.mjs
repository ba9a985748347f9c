// BIP-39 entropy of English mnemonic phrases. Input: { phrases: [text] }. Output: [hex or null].
import { mnemonicToEntropy } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import { u8aToHex } from '@polkadot/util';

export default ({ phrases }) =>
  phrases.map((p) => {
    try {
      return u8aToHex(mnemonicToEntropy(p, wordlist)).slice(2);
    } catch {
      return null;
    }
  });
