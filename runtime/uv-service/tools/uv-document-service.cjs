'use strict';
// The UV document service. The program writes requests on standard input, either one compact JSON
// object per line or one mesh packet ("TRVMESH1") each, and reads replies and events from standard
// output as JSON lines: {"id", "result"} or {"id", "error": {"code", "message"}}. Every request id
// is answered exactly once. A line that is not a JSON object is reported on standard error and
// skipped. A line over 128 MiB is refused without being kept: its bytes are counted and dropped up
// to its line end, it is reported on standard error and answered with the error "message_too_large"
// under the id its first bytes name (the program writes "id" first), or under a null id when they
// name none, and the requests after it are served. A packet that cannot be decoded ends the service
// (exit code 3). The service ends when its standard input ends.

const crypto = require('crypto');
const os = require('os');

const MAGIC = Buffer.from('TRVMESH1', 'ascii');
const MAX_HEADER = 67108864;
const MAX_PACKET = 134217728;
const MAX_LINE = 134217728;
// Bytes at the start of an over-long line searched for its id before the line is dropped.
const ID_WINDOW = 4096;
const NATIVE_LITTLE_ENDIAN = os.endianness() === 'LE';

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

// A column's numbers as a plain array, read through a typed-array view: several times faster than
// reading element by element from the buffer, which matters for meshes of millions of numbers. A
// view needs a start aligned to its element size and the machine's byte order to be little-endian;
// otherwise the column is copied (and byte-swapped) first.
function columnValues(bytes, size, count) {
  let source = bytes;
  if (!NATIVE_LITTLE_ENDIAN || bytes.byteOffset % size !== 0) {
    source = Buffer.allocUnsafeSlow(bytes.length);
    bytes.copy(source);
    if (!NATIVE_LITTLE_ENDIAN) {
      if (size === 4) source.swap32(); else source.swap64();
    }
  }
  const values = new Array(count);
  if (size === 4) {
    const view = new Uint32Array(source.buffer, source.byteOffset, count);
    for (let i = 0; i < count; ++i) values[i] = view[i];
  } else {
    const view = new Float64Array(source.buffer, source.byteOffset, count);
    for (let i = 0; i < count; ++i) {
      const v = view[i];
      if (!Number.isFinite(v)) fail();
      values[i] = v;
    }
  }
  return values;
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
    tree = placeColumn(tree, column.path, 0, columnValues(bytes, size, count));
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

// Unconsumed standard input as the chunks it arrived in. Requests reach tens of MB, so nothing here
// may touch earlier bytes again for every new chunk: a frame is cut out (copied at most once) only
// when it is complete, and the line-end search resumes after the chunks already searched.
const input = {
  chunks: [],
  head: 0, // bytes of chunks[0] already consumed
  length: 0, // unconsumed bytes in all chunks
  searchedChunks: 0, // leading chunks known to hold no line end of the current frame
  searchedBytes: 0, // their unconsumed bytes
};

function appendInput(chunk) {
  if (chunk.length === 0) return;
  input.chunks.push(chunk);
  input.length += chunk.length;
}

function firstInputByte() {
  return input.chunks[0][input.head];
}

// Removes the next n bytes and returns them as one buffer: a view when they lie in one chunk, a
// single copy when they span several.
function takeInput(n) {
  let frame;
  const first = input.chunks[0];
  if (first.length - input.head >= n) {
    frame = first.subarray(input.head, input.head + n);
    input.head += n;
    if (input.head === first.length) { input.chunks.shift(); input.head = 0; }
  } else {
    frame = Buffer.allocUnsafe(n);
    let filled = 0;
    while (filled < n) {
      const chunk = input.chunks[0];
      const count = Math.min(n - filled, chunk.length - input.head);
      chunk.copy(frame, filled, input.head, input.head + count);
      filled += count;
      input.head += count;
      if (input.head === chunk.length) { input.chunks.shift(); input.head = 0; }
    }
  }
  input.length -= n;
  input.searchedChunks = 0;
  input.searchedBytes = 0;
  return frame;
}

// Drops the next n bytes without copying them.
function dropInput(n) {
  for (let left = n; left > 0;) {
    const chunk = input.chunks[0];
    const count = Math.min(left, chunk.length - input.head);
    left -= count;
    input.head += count;
    if (input.head === chunk.length) { input.chunks.shift(); input.head = 0; }
  }
  input.length -= n;
  input.searchedChunks = 0;
  input.searchedBytes = 0;
}

// The next n bytes without consuming them (n is small: a packet prefix).
function peekInput(n) {
  const first = input.chunks[0];
  if (first.length - input.head >= n) return first.subarray(input.head, input.head + n);
  const bytes = Buffer.allocUnsafe(n);
  let filled = 0;
  for (let i = 0, from = input.head; filled < n; ++i, from = 0) {
    filled += input.chunks[i].copy(bytes, filled, from, Math.min(input.chunks[i].length, from + n - filled));
  }
  return bytes;
}

// Offset of the next line end from the start of the unconsumed input, or -1. Chunks searched by an
// earlier call for the same frame are not searched again.
function findLineEnd() {
  for (let i = input.searchedChunks; i < input.chunks.length; ++i) {
    const chunk = input.chunks[i];
    const from = i === 0 ? input.head : 0;
    const at = chunk.indexOf(0x0a, from);
    if (at >= 0) return input.searchedBytes + at - from;
    input.searchedChunks = i + 1;
    input.searchedBytes += chunk.length - from;
  }
  return -1;
}

// A line that is not a JSON object still ends where its line end is, so the requests after it can
// be read: it is reported and skipped. Its id, if it had one, cannot be known.
function reportSkippedLine(length, reason) {
  process.stderr.write(`uv-document-service: malformed JSON request line skipped (${length} bytes): ${reason}\n`);
}

function parseLine(frame) {
  let message;
  try {
    message = JSON.parse(frame.toString('utf8'));
  } catch (error) {
    // The parser's text can quote the input: the report stays one short line.
    const reason = String(error && error.message).slice(0, 200);
    reportSkippedLine(frame.length, reason);
    return null;
  }
  if (!message || typeof message !== 'object' || Array.isArray(message)) {
    reportSkippedLine(frame.length, 'not a JSON object');
    return null;
  }
  return message;
}

// An over-long line whose end has not arrived yet: only its length so far and its id are kept.
let overlongLine = null;

// The string id of a request whose text starts with {"id": "..." (JSON whitespace allowed), else null.
const LEADING_ID = /^[ \t\r\n]*\{[ \t\r\n]*"id"[ \t\r\n]*:[ \t\r\n]*("(?:[^"\\\x00-\x1f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*")/;
function leadingId(head) {
  const match = LEADING_ID.exec(head.toString('utf8'));
  return match ? JSON.parse(match[1]) : null;
}

function refuseOverlongLine(line) {
  process.stderr.write(`uv-document-service: request line over 128 MiB refused (${line.length} bytes)\n`);
  replyError(line.id, 'message_too_large', 'UV service request exceeds 128 MiB');
}

// The start of an over-long line: everything buffered belongs to it (no line end was found).
function beginOverlongLine() {
  overlongLine = { id: leadingId(peekInput(ID_WINDOW)), length: input.length };
  dropInput(input.length);
}

// Drops a chunk's bytes that belong to the over-long line; answers the line once its end arrives and
// returns what follows it.
function skipOverlongLine(chunk) {
  const at = chunk.indexOf(0x0a);
  if (at < 0) {
    overlongLine.length += chunk.length;
    return chunk.subarray(chunk.length);
  }
  overlongLine.length += at;
  const line = overlongLine;
  overlongLine = null;
  refuseOverlongLine(line);
  return chunk.subarray(at + 1);
}

function processInput() {
  while (input.length > 0) {
    if (firstInputByte() === MAGIC[0]) {
      if (input.length < 16) return;
      const total = packetSize(peekInput(16));
      if (input.length < total) return;
      handleMessage(decodePacket(takeInput(total)));
      continue;
    }
    const lineEnd = findLineEnd();
    if (lineEnd < 0) {
      if (input.length > MAX_LINE) beginOverlongLine();
      return;
    }
    if (lineEnd > MAX_LINE) {
      const line = { id: leadingId(peekInput(ID_WINDOW)), length: lineEnd };
      dropInput(lineEnd + 1);
      refuseOverlongLine(line);
      continue;
    }
    const frame = takeInput(lineEnd + 1).subarray(0, lineEnd);
    if (frame.length === 0) continue;
    const message = parseLine(frame);
    if (message) handleMessage(message);
  }
}

process.stdin.on('data', (chunk) => {
  try {
    appendInput(overlongLine ? skipOverlongLine(chunk) : chunk);
    processInput();
  } catch (error) {
    // Input that cannot be framed or decoded leaves no way to find the next message.
    process.stderr.write(`uv-document-service: ${error.message}\n`);
    process.exit(3);
  }
});
process.stdin.on('end', () => process.exit(0));
