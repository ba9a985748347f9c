// Shared plumbing of the stand-in nodes: a JSON-RPC server over ws:// or wss:// on 127.0.0.1
// (port 0, printed on stdout as one line once listening) that also answers HTTP(S) POST JSON-RPC
// on the same port, fault switches shared by every node, and a line protocol on stdin through
// which a test flips switches at run time.
//
// Options: --port <n> (default 0: any free port), --tls <cert.pem> <key.pem>.
// Switches (start: --fault <name>[=<value>] ... ; run time: "fault <name> on|off|<value>"):
//   refuse      stop listening (new connections are refused; reopened on the same port)
//   close       close each connection when its first request arrives, without answering
//   binary      answer in binary frames (valid UTF-8 JSON)
//   badutf8     answer with a binary frame that is not UTF-8
//   silent      never answer requests
//   drip        never answer; send a one-byte binary frame every 100 ms instead
//   flood       never answer; send four million one-byte binary frames at once instead
//   oversized   answer with a text message of 16 MiB + 1 bytes
//   ping        send a ping (payload "standin") before every answer
//   error       answer every request with a JSON-RPC error
//   reply=<json-text>  answer the next requests with this exact text
//   deep[=<levels>]    answer with a result of nested arrays (default 1,000,000 levels: 2 MB)
// Over HTTP POST the same switches apply where they make sense (refuse, close: the connection
// is dropped without an answer, silent, error, reply, badutf8, oversized: a 200 answer whose body
// is 64 MiB + 1 bytes), plus:
//   malformed   answer with a body that is not JSON
//   status=<n>  answer with HTTP status n and an HTML page
//   delay=<ms>  wait this long before answering
// Commands: "drop" (close every connection now), "requests" (print "requests <JSON array of
// every HTTP request body received so far, as text>"), "clear" (forget them), "connections"
// (print "connections <n>": WebSocket connections and HTTP requests ever received). Each command is
// acknowledged on stdout with a line "ok <command>" (or "error <text>").
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import readline from 'node:readline';
import { WebSocketServer } from 'ws';

export const OVERSIZE = 16 * 1024 * 1024 + 1;
// Beyond the HTTP clients' 64 MiB body limit.
export const HTTP_OVERSIZE = 64 * 1024 * 1024 + 1;

// A JSON-RPC reply whose result nests `levels` arrays deep.
export function deepReply(id, levels) {
    const n = typeof levels === 'string' && Number(levels) > 0 ? Number(levels) : 1000000;
    return `{"jsonrpc":"2.0","id":${JSON.stringify(id ?? null)},"result":${'['.repeat(n)}${']'.repeat(n)}}`;
}

// A stand-in's fault that is the user's, not a bug (a chain file it cannot read or write, a bad
// option): one line on stderr and status 1, no stack trace.
export function die(text) {
    process.stderr.write(`stand-in: ${text}\n`);
    process.exit(1);
}

// The saved chain of a node started with --chain-file <path>: null when there is no such option
// or no file yet.
export function loadChainFile(path) {
    if (!path || !fs.existsSync(path)) return null;
    try {
        return JSON.parse(fs.readFileSync(path, 'utf8'));
    } catch (e) {
        return die(`cannot read the chain file ${path}: ${e.message}`);
    }
}

// Written whole to a temporary file and renamed, so that a node stopped mid-write leaves the
// previous chain.
export function saveChainFile(path, chain) {
    if (!path) return;
    try {
        fs.writeFileSync(path + '.tmp', JSON.stringify(chain));
        fs.renameSync(path + '.tmp', path);
    } catch (e) {
        die(`cannot write the chain file ${path}: ${e.message}`);
    }
}

export function parseArgs(argv) {
    const opts = { tls: null, faults: {}, rest: {} };
    for (let i = 0; i < argv.length; i++) {
        const a = argv[i];
        if (a === '--tls') {
            opts.tls = { cert: fs.readFileSync(argv[++i]), key: fs.readFileSync(argv[++i]) };
        } else if (a === '--fault') {
            const [name, ...value] = argv[++i].split('=');
            opts.faults[name] = value.length ? value.join('=') : true;
        } else if (a.startsWith('--')) {
            opts.rest[a.slice(2)] = argv[++i];
        }
    }
    return opts;
}

// handlers.rpc(conn, request) returns a response object, or undefined to stay silent; over HTTP
// `conn` is null.
// handlers.command(words) handles node-specific stdin commands (returns true when it did).
export function startNode({ tls, faults, rest: opts = {} }, handlers) {
    const state = { faults: { ...faults }, conns: new Set(), sockets: new Set(), httpRequests: [], received: 0 };
    const server = tls ? https.createServer(tls) : http.createServer();
    server.on('tlsClientError', () => {});
    server.on('connection', (socket) => {
        state.sockets.add(socket);
        socket.on('close', () => state.sockets.delete(socket));
    });
    server.on('request', (req, res) => serveHttp(state, handlers, req, res));
    const wss = new WebSocketServer({ server, maxPayload: 64 * 1024 * 1024 });
    let port = 0;

    const send = (ws, text) => {
        if (state.faults.ping) ws.ping('standin');
        if (state.faults.badutf8) return ws.send(Buffer.from([0x7b, 0xff, 0xfe, 0x7d]), { binary: true });
        if (state.faults.oversized) return ws.send('a'.repeat(OVERSIZE));
        ws.send(text, { binary: Boolean(state.faults.binary) });
    };

    wss.on('connection', (ws) => {
        state.received += 1;
        const conn = { ws, id: Symbol('conn'), send: (obj) => ws.send(JSON.stringify(obj)) };
        state.conns.add(conn);
        ws.on('close', () => { state.conns.delete(conn); handlers.closed?.(conn); });
        ws.on('error', () => {});
        ws.on('message', (data, isBinary) => {
            if (state.faults.close) { ws.close(); return; }
            if (state.faults.silent) return;
            if (state.faults.drip) {
                const timer = setInterval(() => ws.send(Buffer.from([0x30]), { binary: true }), 100);
                ws.on('close', () => clearInterval(timer));
                return;
            }
            if (state.faults.flood) {
                // Four million one-byte binary frames in one write: the socket drains them with
                // no pause of the event loop between frames, so the client always has one waiting.
                ws._socket.write(Buffer.alloc(3 * 4_000_000, Buffer.from([0x82, 0x01, 0x30])));
                return;
            }
            let req;
            try {
                req = JSON.parse(isBinary ? Buffer.from(data).toString() : data.toString());
            } catch {
                send(ws, JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } }));
                return;
            }
            if (typeof state.faults.reply === 'string') { send(ws, state.faults.reply); return; }
            if (state.faults.deep) { send(ws, deepReply(req.id, state.faults.deep)); return; }
            if (state.faults.error) {
                send(ws, JSON.stringify({ jsonrpc: '2.0', id: req.id, error: { code: -32000, message: 'stand-in fault' } }));
                return;
            }
            const res = handlers.rpc(conn, req);
            if (res !== undefined) send(ws, JSON.stringify(res));
        });
    });

    const listen = (p, cb) => server.listen(p, '127.0.0.1', cb);
    listen(Number(opts.port ?? 0), () => {
        port = server.address().port;
        if (state.faults.refuse) server.close();
        process.stdout.write(`${port}\n`);
    });

    const setFault = (name, value) => {
        const on = value === undefined || value === 'on' ? true : value === 'off' ? false : value;
        const wasRefusing = Boolean(state.faults.refuse);
        if (on === false) delete state.faults[name];
        else state.faults[name] = on;
        if (name === 'refuse') {
            if (on && !wasRefusing) server.close();
            // Acknowledged only once listening again, so that the test's next connect succeeds.
            if (!on && wasRefusing) return new Promise((resolve) => listen(port, resolve));
        }
        return undefined;
    };

    const rl = readline.createInterface({ input: process.stdin });
    rl.on('line', async (line) => {
        const text = line.trim();
        if (!text) return;
        const words = text.split(/\s+/);
        try {
            if (words[0] === 'fault') {
                // The value may contain blanks (a JSON reply text).
                const rest = text.slice(text.indexOf(words[1]) + words[1].length).trim();
                await setFault(words[1], rest === '' ? undefined : rest);
            } else if (words[0] === 'drop') {
                for (const c of state.conns) c.ws.terminate();
                for (const s of state.sockets) s.destroy();
            } else if (words[0] === 'requests') {
                process.stdout.write(`requests ${JSON.stringify(state.httpRequests)}\n`);
            } else if (words[0] === 'connections') {
                process.stdout.write(`connections ${state.received}\n`);
            } else if (words[0] === 'clear') {
                state.httpRequests.length = 0;
            } else if (!handlers.command?.(words, text)) {
                throw new Error(`unknown command ${words[0]}`);
            }
            process.stdout.write(`ok ${words[0]}\n`);
        } catch (e) {
            process.stdout.write(`error ${e.message}\n`);
        }
    });
    rl.on('close', () => process.exit(0));
    return state;
}

const HTML_PAGE = '<!DOCTYPE html><html><head><title>Error</title></head><body><h1>Error</h1></body></html>';

function serveHttp(state, handlers, req, res) {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
        size += c.length;
        if (size > 64 * 1024 * 1024) req.destroy();
        else chunks.push(c);
    });
    req.on('error', () => {});
    req.on('end', () => {
        state.received += 1;
        const body = Buffer.concat(chunks).toString();
        state.httpRequests.push(body);
        const f = state.faults;
        if (f.close) { req.socket.destroy(); return; }
        if (f.silent) return;
        const answer = (status, type, data) => {
            res.writeHead(status, { 'Content-Type': type, 'Content-Length': data.length });
            res.end(data);
        };
        const reply = () => {
            if (f.status) return answer(Number(f.status), 'text/html', Buffer.from(HTML_PAGE));
            if (f.badutf8) return answer(200, 'application/json', Buffer.from([0x7b, 0xff, 0xfe, 0x7d]));
            if (f.oversized) return answer(200, 'application/json', Buffer.alloc(HTTP_OVERSIZE, 0x61));
            if (f.malformed) return answer(200, 'application/json', Buffer.from('{"jsonrpc":"2.0","id":1,"result":'));
            if (typeof f.reply === 'string') return answer(200, 'application/json', Buffer.from(f.reply));
            let rpc;
            try {
                rpc = JSON.parse(body);
            } catch {
                const text = JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
                return answer(200, 'application/json', Buffer.from(text));
            }
            if (f.error) {
                const text = JSON.stringify({ jsonrpc: '2.0', id: rpc.id, error: { code: -32000, message: 'stand-in fault' } });
                return answer(200, 'application/json', Buffer.from(text));
            }
            const out = handlers.rpc(null, rpc);
            if (out === undefined) return;
            answer(200, 'application/json', Buffer.from(JSON.stringify(out)));
        };
        if (f.delay) setTimeout(reply, Number(f.delay));
        else reply();
    });
}
