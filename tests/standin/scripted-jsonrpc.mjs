// A loopback HTTP JSON-RPC server that answers from a script, for client tests.
// Prints {"port": N} once listening on 127.0.0.1. Each line read on stdin queues one answer:
//   {"status": 200, "body": "<raw response text>" (or "bodyHex": raw bytes), "delayMs": 0}
// Each request is answered with the next queued answer (waiting up to 10 s for one) and then
// reported on stdout as {"method", "url", "contentType", "body"}.
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';

const answers = [];
const waiters = [];
createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim()) return;
  const answer = JSON.parse(line);
  const waiter = waiters.shift();
  if (waiter) waiter(answer);
  else answers.push(answer);
});
process.stdin.on('end', () => process.exit(0));

const nextAnswer = () =>
  new Promise((resolve) => {
    if (answers.length) return resolve(answers.shift());
    const timer = setTimeout(() => {
      const i = waiters.indexOf(take);
      if (i >= 0) waiters.splice(i, 1);
      resolve({ status: 599, body: 'no scripted answer' });
    }, 10000);
    const take = (a) => {
      clearTimeout(timer);
      resolve(a);
    };
    waiters.push(take);
  });

const server = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const answer = await nextAnswer();
    const seen = { method: req.method, url: req.url, contentType: req.headers['content-type'] ?? null, body };
    process.stdout.write(JSON.stringify(seen) + '\n');
    const send = () => {
      res.writeHead(answer.status ?? 200, { 'Content-Type': 'application/json' });
      res.end(answer.bodyHex !== undefined ? Buffer.from(answer.bodyHex, 'hex') : answer.body);
    };
    if (answer.delayMs) setTimeout(send, answer.delayMs);
    else send();
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
