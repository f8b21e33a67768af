'use strict';
// The local web service as the program runs it: "node server.cjs <web root> <transfer folder>",
// the session token as the first line of standard input, "READY <url>" on standard output, requests
// on 127.0.0.1 with "Authorization: Bearer <token>".
//
// Bodies are refused at 64 MiB each and at 128 MiB held by all requests in flight together. A
// declared length costs nothing to send, so most refusals here are of bodies that are declared and
// never sent. Requests with "Expect: 100-continue" are answered "100 Continue" when the service
// starts on them, which tells the test that the service has counted their declared length.

const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const SCRIPT = path.join(__dirname, '..', '..', 'runtime', 'server.cjs');
const MiB = 1024 * 1024;
const BODY_LIMIT = 64 * MiB;
const WAIT_MS = 10000;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(condition, describe) {
  for (let i = 0; i < WAIT_MS / 5 && !condition(); ++i) await delay(5);
  assert.ok(condition(), `gave up waiting for ${describe()}`);
}

async function startService() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvox-web-service-'));
  fs.mkdirSync(path.join(folder, 'web'));
  fs.mkdirSync(path.join(folder, 'transfer'));
  const child = spawn(process.execPath, [SCRIPT, path.join(folder, 'web'), path.join(folder, 'transfer')],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  const service = { child, token: crypto.randomBytes(32).toString('hex'), output: '', errors: '', exitCode: null };
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => { service.output += text; });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => { service.errors += text; });
  child.on('exit', (code) => { service.exitCode = code; });
  child.stdin.write(`${service.token}\n`);
  await waitFor(() => service.output.includes('\n') || service.exitCode !== null, () => `READY (${service.errors})`);
  const ready = /^READY http:\/\/127\.0\.0\.1:(\d+)\/session\/([0-9a-f]{64})\n/.exec(service.output);
  assert.ok(ready, service.output + service.errors);
  assert.strictEqual(ready[2], service.token);
  service.port = Number(ready[1]);
  service.stop = async () => {
    child.stdin.end();
    await waitFor(() => service.exitCode !== null, () => 'the service to end with its input');
    fs.rmSync(folder, { recursive: true, force: true });
    return service.exitCode;
  };
  return service;
}

// A raw connection, so that the test decides what is sent and sees when the service closes it.
async function connect(port) {
  const socket = net.connect(port, '127.0.0.1');
  const connection = { socket, received: Buffer.alloc(0), closed: false, error: null };
  socket.on('data', (data) => { connection.received = Buffer.concat([connection.received, data]); });
  socket.on('error', (error) => { connection.error = error.code; });
  socket.on('close', () => { connection.closed = true; });
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  connection.text = () => connection.received.toString('latin1');
  // Resolves true once the bytes are handed to the system, false when the connection failed.
  connection.write = (bytes) => new Promise((resolve) => {
    if (connection.closed || socket.destroyed) return resolve(false);
    const timer = setTimeout(() => resolve(false), WAIT_MS);
    socket.write(bytes, (error) => { clearTimeout(timer); resolve(!error); });
  });
  connection.waitUntilClosed = () => waitFor(() => connection.closed, () => `the service to close the connection (received ${connection.text()})`);
  return connection;
}

function head(service, method, route, headers) {
  const lines = [`${method} ${route} HTTP/1.1`, 'Host: 127.0.0.1', `Authorization: Bearer ${service.token}`];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

// The final answer on a connection (after any "100 Continue"): status, headers, JSON body.
function answer(text) {
  const final = text.replace(/^HTTP\/1\.1 100 Continue\r\n\r\n/, '');
  const match = /^HTTP\/1\.1 (\d{3}) [^\r]*\r\n([\s\S]*?)\r\n\r\n([\s\S]*)$/.exec(final);
  if (!match) return { status: 0, headers: {}, body: null };
  const headers = {};
  for (const line of match[2].split('\r\n')) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  let body = null;
  try { body = JSON.parse(match[3]); } catch (_) { /* incomplete */ }
  return { status: Number(match[1]), headers, body };
}

// One whole request on its own connection; the service answers and the test closes.
async function request(service, method, route, { body, chunked } = {}) {
  const connection = await connect(service.port);
  const bytes = body === undefined ? null : Buffer.from(JSON.stringify(body));
  const headers = { Connection: 'close' };
  if (bytes) Object.assign(headers, { 'Content-Type': 'application/json' }, chunked ? { 'Transfer-Encoding': 'chunked' } : { 'Content-Length': bytes.length });
  await connection.write(head(service, method, route, headers));
  if (bytes && chunked) {
    for (const part of [bytes.subarray(0, 5), bytes.subarray(5)]) await connection.write(`${part.length.toString(16)}\r\n${part}\r\n`);
    await connection.write('0\r\n\r\n');
  } else if (bytes) {
    await connection.write(bytes);
  }
  await waitFor(() => answer(connection.text()).body !== null || connection.closed, () => `an answer to ${method} ${route}`);
  connection.socket.destroy();
  return answer(connection.text());
}

async function assertStillServes(service) {
  const state = await request(service, 'GET', '/analytics/state');
  assert.strictEqual(state.status, 200);
  assert.strictEqual(state.body.delivery, 'unavailable');
}

// Sends a chunked body in 1 MiB chunks, never its end, until the service answers or closes the
// connection (or `bound` bytes are sent). The service may close while the test still sends, in
// which case the connection is reset and its answer can be lost with it: then no status is seen.
async function sendChunkedUntilRefused(service, route, bound) {
  const connection = await connect(service.port);
  await connection.write(head(service, 'POST', route, { 'Content-Type': 'application/octet-stream', 'Transfer-Encoding': 'chunked' }));
  const chunk = Buffer.concat([Buffer.from(`${MiB.toString(16)}\r\n`), Buffer.alloc(MiB, 0x61), Buffer.from('\r\n')]);
  let sent = 0;
  while (sent < bound && connection.received.length === 0 && await connection.write(chunk)) sent += MiB;
  await connection.waitUntilClosed();
  return { ...answer(connection.text()), error: connection.error };
}

function assertRefusedWhileSending(outcome, status) {
  if (outcome.status === 0) assert.ok(['ECONNRESET', 'EPIPE'].includes(outcome.error), `neither an answer nor a reset: ${outcome.error}`);
  else assert.strictEqual(outcome.status, status);
}

// Opens requests that declare the given body lengths (sending none of it) and waits until the
// service has started on all of them. Resolves to the open connections once none was refused;
// refused ones are retried for a while, because the service learns of connections that the test
// closed earlier only asynchronously. Undefined if they kept being refused.
async function holdDeclaredBodies(service, lengths) {
  for (let attempt = 0; attempt < 100; ++attempt) {
    const held = [];
    for (const length of lengths) {
      const connection = await connect(service.port);
      await connection.write(head(service, 'POST', '/analytics/event',
        { 'Content-Type': 'application/json', 'Content-Length': length, Expect: '100-continue' }));
      await waitFor(() => connection.received.length > 0 || connection.closed, () => '100 Continue');
      held.push(connection);
    }
    // A refusal follows the "100 Continue" at once; a round trip on another connection lets it arrive.
    await assertStillServes(service);
    if (held.every((c) => c.text() === 'HTTP/1.1 100 Continue\r\n\r\n' && !c.closed)) return held;
    for (const connection of held) connection.socket.destroy();
    await delay(20);
  }
  return undefined;
}

// The whole total is free again: two bodies at the limit fit at once.
async function assertNothingHeld(service) {
  const held = await holdDeclaredBodies(service, [BODY_LIMIT, BODY_LIMIT]);
  assert.ok(held, 'two bodies of 64 MiB are refused: the service still counts bytes of earlier requests');
  for (const connection of held) connection.socket.destroy();
}

test('web service request bodies', { timeout: 60000 }, async (t) => {
  const service = await startService();
  t.after(async () => {
    assert.strictEqual(await service.stop(), 0);
    assert.strictEqual(service.errors, '');
  });

  await t.test('bodies within the limits are read, declared or chunked', async () => {
    for (const [consent, chunked] of [['granted', false], ['denied', true]]) {
      const reply = await request(service, 'POST', '/analytics/consent', { body: { consent }, chunked });
      assert.strictEqual(reply.status, 200);
      assert.strictEqual(reply.body.consent, consent);
    }
  });

  await t.test('a declared length over the limit is refused before the body is sent', async () => {
    const cases = [
      ['/analytics/consent', BODY_LIMIT + 1],
      ['/analytics/event', 200 * 1000 * 1000],
      ['/online/updates', 200 * 1000 * 1000],
      ['/bridge/exchange', 200 * 1000 * 1000],
      ['/nowhere', 200 * 1000 * 1000],
    ];
    for (const [route, length] of cases) {
      const connection = await connect(service.port);
      await connection.write(head(service, 'POST', route, { 'Content-Type': 'application/json', 'Content-Length': length }));
      await connection.waitUntilClosed();
      const refusal = answer(connection.text());
      assert.strictEqual(refusal.status, 413, `${route} ${length}: ${connection.text()}`);
      assert.strictEqual(refusal.headers.connection, 'close');
      assert.match(refusal.body.error, /too large/);
    }
    await assertStillServes(service);
  });

  await t.test('a chunked body is refused once it passes the limit, and its bytes are given back', async () => {
    // The service may have read up to the limit plus what the system buffers when the test stops.
    const outcome = await sendChunkedUntilRefused(service, '/analytics/event', 2 * BODY_LIMIT);
    assertRefusedWhileSending(outcome, 413);
    await assertNothingHeld(service);
    await assertStillServes(service);
  });

  await t.test('bodies in flight share one total, and refused or abandoned ones give their bytes back', async () => {
    const held = await holdDeclaredBodies(service, [60 * MiB, 60 * MiB]);
    assert.ok(held, 'two bodies of 60 MiB fit in the total');
    for (const connection of held) assert.ok(await connection.write(Buffer.alloc(1024, 0x20)));

    // 8 MiB are left: a declared body that does not fit is refused before it is sent ...
    const declared = await connect(service.port);
    await declared.write(head(service, 'POST', '/analytics/event', { 'Content-Type': 'application/json', 'Content-Length': 9 * MiB }));
    await declared.waitUntilClosed();
    assert.strictEqual(answer(declared.text()).status, 503, declared.text());
    assert.strictEqual(answer(declared.text()).headers.connection, 'close');
    // ... a chunked one once it has passed what is left ...
    assertRefusedWhileSending(await sendChunkedUntilRefused(service, '/analytics/event', BODY_LIMIT), 503);
    // ... and requests without a body are still served.
    await assertStillServes(service);

    for (const connection of held) {
      assert.strictEqual(connection.text(), 'HTTP/1.1 100 Continue\r\n\r\n');
      connection.socket.destroy();
    }
    await assertNothingHeld(service);
  });
});
