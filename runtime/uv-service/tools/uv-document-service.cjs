'use strict';
// The UV document service. The program writes requests on standard input, either one compact JSON
// object per line or one mesh packet ("TRVMESH1") each, and reads replies and events from standard
// output as JSON lines: {"id", "result"} or {"id", "error": {"code", "message"}}. Every request id
// is answered exactly once. The service ends when its standard input ends.

const crypto = require('crypto');

const MAGIC = Buffer.from('TRVMESH1', 'ascii');
const MAX_HEADER = 67108864;
const MAX_PACKET = 134217728;
const MAX_BUFFER = 134217728;

// Methods the program sends whose document work is not built into this service yet: they are
// refused as unavailable, never answered with a made-up success.
const PENDING_METHODS = new Set([
  'setSetting', 'command', 'presentation', 'modelPresentation', 'modelInput', 'readCoreProjection',
  'sceneEdit', 'updateGesture', 'stepGesture', 'cancelGesture', 'cancelAlgorithm', 'exportDocument',
  'importDocument',
]);

const state = { revision: 0, document: null };

function write(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

function replyResult(id, result) { write({ id, result }); }
function replyError(id, code, message) { write({ id, error: { code, message } }); }

function fail() { throw new Error('Invalid Tarvox mesh packet'); }
function align8(x) { return (x + 7) & ~7; }

function packetSize(buffer) {
  if (buffer.length < 16) return 0;
  if (!buffer.subarray(0, 8).equals(MAGIC)) fail();
  const h = buffer.readUInt32LE(8);
  const p = buffer.readUInt32LE(12);
  if (h === 0 || h > MAX_HEADER) fail();
  const total = 16 + align8(h) + p;
  if (total > MAX_PACKET) fail();
  return total;
}

function placeColumn(node, path, step, values) {
  if (step === path.length) {
    if (node !== null) fail();
    return values;
  }
  const key = path[step];
  if (Array.isArray(node)) {
    if (typeof key !== 'number' || !Number.isInteger(key) || key < 0 || key >= node.length) fail();
    node[key] = placeColumn(node[key], path, step + 1, values);
    return node;
  }
  if (node && typeof node === 'object') {
    if (typeof key !== 'string' || !Object.prototype.hasOwnProperty.call(node, key)) fail();
    node[key] = placeColumn(node[key], path, step + 1, values);
    return node;
  }
  fail();
}

function decodePacket(packet) {
  if (packet.length < 16 || packetSize(packet) !== packet.length) fail();
  const h = packet.readUInt32LE(8);
  let header;
  try { header = JSON.parse(packet.subarray(16, 16 + h).toString('utf8')); } catch (_) { fail(); }
  if (!header || typeof header !== 'object' || Array.isArray(header)) fail();
  if (header.format !== 'Tarvox_MeshPacket' || header.version !== 1 || header.byteOrder !== 'LE'
      || !('tree' in header) || !Array.isArray(header.columns) || header.columns.length > 100000) fail();
  let tree = header.tree;
  const start = 16 + align8(h);
  let end = 0;
  const seen = new Set();
  for (const column of header.columns) {
    const size = column.type === 'u32' ? 4 : column.type === 'f64' ? 8 : fail();
    const count = typeof column.count === 'number' ? column.count : -1;
    if (!Number.isInteger(count) || count < 16 || column.offset !== align8(end)) fail();
    const offset = column.offset;
    if (start + offset + count * size > packet.length) fail();
    if (!Array.isArray(column.path) || column.path.length > 128) fail();
    const pathKey = JSON.stringify(column.path);
    if (seen.has(pathKey)) fail();
    seen.add(pathKey);
    const bytes = packet.subarray(start + offset, start + offset + count * size);
    if (crypto.createHash('sha256').update(bytes).digest('hex') !== column.sha256) fail();
    const values = new Array(count);
    for (let i = 0; i < count; ++i) {
      if (size === 4) values[i] = bytes.readUInt32LE(i * 4);
      else {
        const v = bytes.readDoubleLE(i * 8);
        if (!Number.isFinite(v)) fail();
        values[i] = v;
      }
    }
    tree = placeColumn(tree, column.path, 0, values);
    end = offset + count * size;
  }
  if (start + end !== packet.length || !tree || typeof tree !== 'object' || Array.isArray(tree)) fail();
  return tree;
}

function handleMessage(message) {
  const id = typeof message.id === 'string' ? message.id : null;
  if (id === null) return; // nothing to answer to
  const method = typeof message.method === 'string' ? message.method : '';
  switch (method) {
    case 'getState':
      return replyResult(id, { revision: state.revision, loaded: state.document !== null, document: state.document });
    default:
      if (PENDING_METHODS.has(method)) return replyError(id, 'unavailable', `UV service method is not available: ${method}`);
      return replyError(id, 'unknown_method', `Unknown UV service method: ${method}`);
  }
}

let buffer = Buffer.alloc(0);

function processInput() {
  for (;;) {
    if (buffer.length === 0) return;
    let frame;
    if (buffer[0] === MAGIC[0]) {
      const total = packetSize(buffer);
      if (total === 0 || buffer.length < total) return;
      frame = buffer.subarray(0, total);
      buffer = buffer.subarray(total);
      handleMessage(decodePacket(frame));
      continue;
    }
    const newline = buffer.indexOf(0x0a);
    if (newline < 0) {
      if (buffer.length > MAX_BUFFER) fail();
      return;
    }
    frame = buffer.subarray(0, newline);
    buffer = buffer.subarray(newline + 1);
    if (frame.length === 0) continue;
    let message;
    try { message = JSON.parse(frame.toString('utf8')); } catch (_) { fail(); }
    if (!message || typeof message !== 'object' || Array.isArray(message)) fail();
    handleMessage(message);
  }
}

process.stdin.on('data', (chunk) => {
  buffer = buffer.length ? Buffer.concat([buffer, chunk]) : chunk;
  try {
    processInput();
  } catch (error) {
    // Input that cannot be framed or decoded leaves no way to find the next message.
    process.stderr.write(`uv-document-service: ${error.message}\n`);
    process.exit(3);
  }
});
process.stdin.on('end', () => process.exit(0));
