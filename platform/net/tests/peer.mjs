// A scripted HTTP/WebSocket peer on 127.0.0.1 for the network client's tests, built on node's
// own modules only. Usage: node peer.mjs <mode> [arg] [--tls cert.pem key.pem]
// Prints the listening port on stdout as one line.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';

const args = process.argv.slice(2);
const mode = args[0];
const arg = args[1] && !args[1].startsWith('--') ? args[1] : undefined;
const tlsAt = args.indexOf('--tls');
const tlsOptions = tlsAt >= 0
    ? { cert: fs.readFileSync(args[tlsAt + 1]), key: fs.readFileSync(args[tlsAt + 2]) }
    : null;

function frame(opcode, payload) {
    const len = payload.length;
    let head;
    if (len < 126) {
        head = Buffer.from([0x80 | opcode, len]);
    } else if (len < 65536) {
        head = Buffer.alloc(4);
        head[0] = 0x80 | opcode; head[1] = 126; head.writeUInt16BE(len, 2);
    } else {
        head = Buffer.alloc(10);
        head[0] = 0x80 | opcode; head[1] = 127; head.writeBigUInt64BE(BigInt(len), 2);
    }
    return Buffer.concat([head, payload]);
}

// Pulls complete (masked) client frames out of `state.buf`.
function* frames(state) {
    for (;;) {
        const b = state.buf;
        if (b.length < 2) return;
        let len = b[1] & 0x7f;
        let off = 2;
        if (len === 126) { if (b.length < 4) return; len = b.readUInt16BE(2); off = 4; }
        else if (len === 127) { if (b.length < 10) return; len = Number(b.readBigUInt64BE(2)); off = 10; }
        const masked = (b[1] & 0x80) !== 0;
        const need = off + (masked ? 4 : 0) + len;
        if (b.length < need) return;
        const mask = masked ? b.subarray(off, off + 4) : null;
        const payload = Buffer.from(b.subarray(off + (masked ? 4 : 0), need));
        if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
        state.buf = b.subarray(need);
        yield { opcode: b[0] & 0x0f, payload };
    }
}

function onWebSocket(sock, head) {
    const state = { buf: head };
    const handle = (f) => {
        if (f.opcode === 0x8) { sock.end(frame(0x8, Buffer.alloc(0))); return; }
        if (f.opcode === 0xa) { sock.write(frame(0x1, Buffer.from('pong:' + f.payload.toString()))); return; }
        if (f.opcode !== 0x1 && f.opcode !== 0x2) return;
        switch (mode) {
            case 'ws-echo': sock.write(frame(f.opcode, f.payload)); break;
            case 'ws-big': sock.write(frame(0x1, Buffer.alloc(Number(arg), 0x61))); break;
            case 'ws-delay':
                setTimeout(() => sock.write(frame(0x1, f.payload)), Number(arg));
                break;
            case 'ws-ping': sock.write(frame(0x9, Buffer.from('hello'))); break;
            case 'ws-endless': {
                // A text frame announcing 2^40 bytes, then payload for as long as the socket lives.
                const head = Buffer.alloc(10);
                head[0] = 0x81; head[1] = 127; head.writeBigUInt64BE(1n << 40n, 2);
                sock.write(head);
                const chunk = Buffer.alloc(64 * 1024, 0x61);
                const timer = setInterval(() => { if (!sock.destroyed) sock.write(chunk); }, 5);
                sock.on('close', () => clearInterval(timer));
                break;
            }
            case 'ws-close': {
                const p = Buffer.alloc(5); p.writeUInt16BE(4000, 0); p.write('bye', 2);
                sock.write(frame(0x8, p));
                break;
            }
            default: break;  // ws-silent
        }
    };
    const pump = () => { for (const f of frames(state)) handle(f); };
    sock.on('data', (d) => { state.buf = Buffer.concat([state.buf, d]); pump(); });
    pump();
}

function onConnection(sock) {
    sock.on('error', () => {});
    if (mode === 'tcp-silent') return;
    let buf = Buffer.alloc(0);
    const onData = (d) => {
        buf = Buffer.concat([buf, d]);
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const headText = buf.subarray(0, end).toString();
        const lines = headText.split('\r\n');
        const headers = {};
        for (const l of lines.slice(1)) {
            const i = l.indexOf(':');
            headers[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
        }
        if (mode.startsWith('http')) {
            const length = Number(headers['content-length'] || 0);
            if (buf.length < end + 4 + length) return;
            sock.off('data', onData);
            const body = buf.subarray(end + 4, end + 4 + length).toString();
            if (mode === 'http-silent') return;
            if (mode === 'http-truncated') {
                // The head promises 1000 bytes; the connection closes after 10.
                sock.end('HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789');
                return;
            }
            let out;
            if (mode === 'http-big') out = 'x'.repeat(Number(arg));
            else out = JSON.stringify({ body, contentType: headers['content-type'] || null, target: lines[0].split(' ')[1] });
            const status = mode === 'http-error' ? '500 Internal Server Error' : '200 OK';
            sock.end(`HTTP/1.1 ${status}\r\nContent-Length: ${Buffer.byteLength(out)}\r\nConnection: close\r\n\r\n${out}`);
            return;
        }
        sock.off('data', onData);
        if (mode === 'ws-redirect') {
            sock.end(`HTTP/1.1 301 Moved Permanently\r\nLocation: ws://127.0.0.1:${arg}/moved\r\nContent-Length: 0\r\n\r\n`);
            return;
        }
        const accept = crypto.createHash('sha1')
            .update(headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        sock.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
        onWebSocket(sock, buf.subarray(end + 4));
    };
    sock.on('data', onData);
}

const server = tlsOptions ? tls.createServer(tlsOptions, onConnection) : net.createServer(onConnection);
server.on('tlsClientError', () => {});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
