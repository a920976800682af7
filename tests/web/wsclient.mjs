// A websocket client for the tests and the benchmark, over plain TCP or TLS.
// It writes frames by hand so a test can also send what no well-behaved
// client would (bad frames, oversized messages) and can stop reading.
import crypto from 'node:crypto';
import net from 'node:net';
import tls from 'node:tls';

export class WsClient {
  // Opens the websocket; rejects with the HTTP status line when refused.
  static connect({ port, host = '127.0.0.1', path = '/ws', origin, secure = false, headers = {} }) {
    return new Promise((resolve, reject) => {
      const c = new WsClient();
      const key = crypto.randomBytes(16).toString('base64');
      const socket = secure
        ? tls.connect({ port, host, rejectUnauthorized: false, servername: 'localhost' })
        : net.connect({ port, host });
      socket.setNoDelay(true);
      c.socket = socket;
      let head = Buffer.alloc(0);
      let upgraded = false;
      const lines = [`GET ${path} HTTP/1.1`, `Host: ${host}:${port}`, 'Upgrade: websocket', 'Connection: Upgrade',
        `Sec-WebSocket-Key: ${key}`, 'Sec-WebSocket-Version: 13', 'Sec-WebSocket-Protocol: kelmarith'];
      if (origin) lines.push(`Origin: ${origin}`);
      for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
      socket.on(secure ? 'secureConnect' : 'connect', () => socket.write(lines.join('\r\n') + '\r\n\r\n'));
      socket.on('data', (d) => {
        if (upgraded) { c._take(d); return; }
        head = Buffer.concat([head, d]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        const status = head.subarray(0, head.indexOf('\r\n')).toString();
        if (!/^HTTP\/1\.1 101/.test(status)) { socket.destroy(); reject(new Error(status)); return; }
        upgraded = true;
        resolve(c);
        c._take(head.subarray(end + 4));
      });
      socket.on('error', (e) => { if (!upgraded) reject(e); });
      socket.on('close', () => {
        if (!upgraded) reject(new Error('closed before the upgrade'));
        c._closed({ code: c.closeCode ?? 1006, reason: c.closeReason ?? '' });
      });
    });
  }

  constructor() {
    this.buffer = Buffer.alloc(0);
    this.messages = [];  // each a Buffer, kind byte first
    this.output = '';    // the terminal output so far (kind 0), as text
    this.onMessage = null;
    this.closed = new Promise((resolve) => { this._closed = resolve; });
    this.fragments = [];
  }

  _take(data) {
    this.buffer = this.buffer.length ? Buffer.concat([this.buffer, data]) : data;
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      const fin = b[0] & 0x80, opcode = b[0] & 15;
      let len = b[1] & 127, at = 2;
      if (len === 126) { if (b.length < 4) return; len = b.readUInt16BE(2); at = 4; }
      else if (len === 127) { if (b.length < 10) return; len = Number(b.readBigUInt64BE(2)); at = 10; }
      if (b.length < at + len) return;
      const payload = b.subarray(at, at + len);
      this.buffer = b.subarray(at + len);
      if (opcode === 8) {
        this.closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
        this.closeReason = payload.subarray(2).toString();
        if (!this.sentClose) this.frame(8, payload.subarray(0, 2));
        this.socket.end();
      } else if (opcode === 9) {
        this.frame(10, payload);
      } else if (opcode === 0 || opcode === 1 || opcode === 2) {
        this.fragments.push(Buffer.from(payload));
        if (!fin) continue;
        const m = Buffer.concat(this.fragments);
        this.fragments = [];
        this.messages.push(m);
        if (m[0] === 0) this.output += m.subarray(1).toString('latin1');
        if (this.onMessage) this.onMessage(m);
      }
    }
  }

  // One frame, masked as a client's must be unless `mask` is false.
  frame(opcode, payload = Buffer.alloc(0), { fin = true, mask = true } = {}) {
    const len = payload.length;
    const head = [(fin ? 0x80 : 0) | opcode];
    const m = mask ? 0x80 : 0;
    if (len < 126) head.push(m | len);
    else if (len < 65536) head.push(m | 126, len >> 8, len & 255);
    else { head.push(m | 127, 0, 0, 0, 0, (len >>> 24) & 255, (len >> 16) & 255, (len >> 8) & 255, len & 255); }
    let body = payload;
    const parts = [Buffer.from(head)];
    if (mask) {
      const key = crypto.randomBytes(4);
      body = Buffer.from(payload);
      for (let i = 0; i < body.length; i++) body[i] ^= key[i & 3];
      parts.push(key);
    }
    parts.push(body);
    if (!this.socket.destroyed) this.socket.write(Buffer.concat(parts));
  }

  send(kind, bytes = []) { this.frame(2, Buffer.concat([Buffer.from([kind]), Buffer.from(bytes)])); }
  keys(text) { this.send(0, Buffer.from(text, 'utf8')); }
  static sizeBytes(cols, rows, cellW = 9, cellH = 19) {
    const b = Buffer.alloc(8);
    b.writeUInt16BE(cols, 0); b.writeUInt16BE(rows, 2);
    b.writeUInt16BE(Math.round(cellW * 100), 4); b.writeUInt16BE(Math.round(cellH * 100), 6);
    return b;
  }
  hello(cols = 80, rows = 25, token = '') {
    this.send(2, Buffer.concat([WsClient.sizeBytes(cols, rows), Buffer.from(token)]));
  }
  resize(cols, rows) { this.send(1, WsClient.sizeBytes(cols, rows)); }
  close(code = 1000) {
    this.sentClose = true;
    const p = Buffer.alloc(2);
    p.writeUInt16BE(code);
    this.frame(8, p);
  }
  // The link drops: no close frame, the connection just goes.
  drop() { this.socket.destroy(); }

  // The session message's token, once it came.
  session() {
    const m = this.messages.find((x) => x[0] === 2);
    return m ? { resumed: m[1] === 1, token: m.subarray(2).toString() } : null;
  }
  kinds() { return this.messages.map((m) => m[0]); }
}
