// Runs one reference oracle: node run.mjs <op>, JSON input on stdin, JSON result on stdout.
// An oracle is ops/<op>.mjs whose default export maps the input to a JSON-serialisable value.
import { readFileSync } from 'node:fs';

const op = process.argv[2];
if (!op || !/^[a-z0-9_-]+$/.test(op)) {
  process.stderr.write(`usage: node run.mjs <op>\n`);
  process.exit(2);
}
const mod = await import(new URL(`./ops/${op}.mjs`, import.meta.url));
const raw = readFileSync(0, 'utf8');
const input = raw.length ? JSON.parse(raw) : null;
const output = await mod.default(input);
process.stdout.write(JSON.stringify(output));
