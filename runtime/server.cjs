'use strict';
// The local web service of the desktop program. Started by the program with
//   node server.cjs <web root> <transfer folder>
// it reads the session token from the first line of its standard input, listens on an ephemeral
// loopback port, prints "READY http://127.0.0.1:<port>/session/<token>" and stops when its standard
// input ends. Every request must carry "Authorization: Bearer <token>". No connection leaves this
// machine: the maker's online services are answered as unavailable.

const http = require('http');
const crypto = require('crypto');

// A request body is held in memory until it is complete, so both what one request may send and
// what all requests in flight may hold together are bounded. Every route takes at most 64 MiB; the
// total allows two such bodies at once.
const MAX_BODY_BYTES = 64 * 1024 * 1024;
const MAX_BUFFERED_BYTES = 128 * 1024 * 1024;
const ONLINE_UNAVAILABLE = 'Online services are unavailable in this installation.';

let token = '';
let inputBuffer = '';
let server = null;
let consent = 'unknown';
let bufferedBytes = 0; // body bytes held or promised (declared Content-Length) by requests in flight

function send(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), 'Cache-Control': 'no-store', ...headers });
  res.end(text);
}

// Answers a body that will not be read. "Connection: close" makes the server close the connection
// once the answer is written instead of reading the rest of the body to keep the connection alive,
// so the client stops sending.
function refuseBody(res, status, message) {
  send(res, status, { error: message }, { Connection: 'close' });
}

function authorized(req) {
  const header = req.headers['authorization'];
  if (typeof header !== 'string' || !header.startsWith('Bearer ')) return false;
  const given = Buffer.from(header.slice(7));
  const expected = Buffer.from(token);
  return given.length === expected.length && crypto.timingSafeEqual(given, expected);
}

// Reads the body within both limits and calls done(bytes), or answers the refusal itself and
// never calls done. A declared length is checked before any body byte is read and is counted
// against the total in full at once; a body without one (chunked) is counted as it arrives. The
// count is given back when the request ends in any way.
function readBody(req, res, done) {
  const declared = req.headers['content-length'] === undefined ? -1 : Number(req.headers['content-length']);
  if (declared > MAX_BODY_BYTES) return refuseBody(res, 413, 'Request body is too large');
  if (declared > 0 && bufferedBytes + declared > MAX_BUFFERED_BYTES) return refuseBody(res, 503, 'Too many request bodies in flight');

  let chunks = [];
  let size = 0;
  let counted = Math.max(declared, 0);
  let settled = false;
  bufferedBytes += counted;
  const settle = () => {
    settled = true;
    chunks = null;
    bufferedBytes -= counted;
    counted = 0;
  };
  const refuse = (status, message) => {
    settle();
    req.pause();
    refuseBody(res, status, message);
  };
  req.on('data', (chunk) => {
    if (settled) return;
    size += chunk.length;
    if (size > MAX_BODY_BYTES) return refuse(413, 'Request body is too large');
    if (size > counted) {
      if (bufferedBytes - counted + size > MAX_BUFFERED_BYTES) return refuse(503, 'Too many request bodies in flight');
      bufferedBytes += size - counted;
      counted = size;
    }
    chunks.push(chunk);
  });
  req.on('end', () => {
    if (settled) return;
    const body = Buffer.concat(chunks);
    settle();
    done(body);
  });
  // A client that goes away before the end of its body: whatever was held is dropped.
  req.on('close', () => { if (!settled) settle(); });
  req.on('error', () => { if (!settled) settle(); });
}

function parseJson(bytes) {
  if (!bytes || bytes.length === 0) return {};
  const value = JSON.parse(bytes.toString('utf8'));
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('Expected a JSON object');
  return value;
}

function handleAnalytics(req, res, path, body) {
  if (req.method === 'POST' && path === '/analytics/event') {
    // Usage statistics are never forwarded from here: there is no online service to deliver them to.
    return send(res, 200, { accepted: false, delivery: 'unavailable' });
  }
  if (req.method === 'GET' && path === '/analytics/state') {
    return send(res, 200, { consent, delivery: 'unavailable' });
  }
  if (req.method === 'POST' && path === '/analytics/consent') {
    if (body.consent !== 'granted' && body.consent !== 'denied') return send(res, 400, { error: 'Invalid analytics consent' });
    consent = body.consent;
    return send(res, 200, { consent, delivery: 'unavailable' });
  }
  return send(res, 404, { error: 'Unknown analytics endpoint' });
}

function handleOnline(req, res, path) {
  if (req.method === 'GET' && path === '/online/config') {
    return send(res, 200, { enabled: false, version: '', managedUpdates: false });
  }
  return send(res, 503, { error: ONLINE_UNAVAILABLE, code: 'ONLINE_UNAVAILABLE' });
}

function handleBridge(req, res) {
  return send(res, 503, { error: 'Bridge service is unavailable', code: 'BACKEND_UNAVAILABLE' });
}

function handle(req, res) {
  if (!authorized(req)) return send(res, 401, { error: 'Unauthorized' });
  let url;
  try { url = new URL(req.url, 'http://127.0.0.1'); } catch (_) { return send(res, 400, { error: 'Invalid request' }); }
  const path = url.pathname;
  readBody(req, res, (bytes) => {
    let body = {};
    const type = String(req.headers['content-type'] || '');
    if (type.startsWith('application/json')) {
      try { body = parseJson(bytes); } catch (_) { return send(res, 400, { error: 'Invalid JSON body' }); }
    }
    if (path.startsWith('/analytics/')) return handleAnalytics(req, res, path, body);
    if (path.startsWith('/online/')) return handleOnline(req, res, path);
    if (path.startsWith('/bridge/')) return handleBridge(req, res);
    return send(res, 404, { error: 'Not found' });
  });
}

function startServer() {
  if (!/^[a-f0-9]{64}$/.test(token)) {
    process.stderr.write('server.cjs: no valid session token on standard input\n');
    process.exit(2);
  }
  server = http.createServer(handle);
  server.on('error', (error) => { process.stderr.write(`server.cjs: ${error.message}\n`); process.exit(1); });
  server.listen(0, '127.0.0.1', () => {
    const port = server.address().port;
    process.stdout.write(`READY http://127.0.0.1:${port}/session/${token}\n`);
  });
}

function shutdown() {
  if (server) server.close();
  process.exit(0);
}

process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  if (token) return;
  inputBuffer += chunk;
  const newline = inputBuffer.indexOf('\n');
  if (newline < 0) {
    if (inputBuffer.length > 1024) { process.stderr.write('server.cjs: invalid session token line\n'); process.exit(2); }
    return;
  }
  token = inputBuffer.slice(0, newline).trim();
  inputBuffer = '';
  startServer();
});
process.stdin.on('end', shutdown);
process.stdin.on('close', shutdown);
