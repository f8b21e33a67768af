'use strict';
// Builds mesh packets ("TRVMESH1") the way the program's encoder (uv/mesh_packet.cpp) does: every
// array of at least 16 finite numbers becomes a little-endian column (u32 when every element fits,
// else f64), object keys in ascending order, compact JSON header padded to 8 bytes. Typed arrays
// (Uint32Array, Float64Array) are taken as ready columns so that large fixtures are cheap to build.
// Shared by the runtime tests and the framing benchmark.

const crypto = require('crypto');

const MAGIC = Buffer.from('TRVMESH1', 'ascii');
const MIN_COLUMN_COUNT = 16;

function align8(x) { return (x + 7) & ~7; }

function fitsU32(v) { return Number.isInteger(v) && v >= 0 && v <= 4294967295 && !Object.is(v, -0); }

function columnBytes(value) {
  if (value instanceof Uint32Array || value instanceof Float64Array) {
    if (value.length < MIN_COLUMN_COUNT) return null;
    const bytes = Buffer.from(value.buffer, value.byteOffset, value.byteLength);
    return { type: value instanceof Uint32Array ? 'u32' : 'f64', count: value.length, bytes };
  }
  if (!Array.isArray(value) || value.length < MIN_COLUMN_COUNT) return null;
  if (!value.every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  const u32 = value.every(fitsU32);
  const bytes = Buffer.allocUnsafe(value.length * (u32 ? 4 : 8));
  value.forEach((v, i) => (u32 ? bytes.writeUInt32LE(v, i * 4) : bytes.writeDoubleLE(v, i * 8)));
  return { type: u32 ? 'u32' : 'f64', count: value.length, bytes };
}

function encodeColumns(value, path, state) {
  const column = columnBytes(value);
  if (column) {
    const offset = align8(state.size);
    if (offset > state.size) state.parts.push(Buffer.alloc(offset - state.size));
    state.parts.push(column.bytes);
    state.size = offset + column.bytes.length;
    state.columns.push({
      count: column.count, offset, path,
      sha256: crypto.createHash('sha256').update(column.bytes).digest('hex'), type: column.type,
    });
    return null;
  }
  if (Array.isArray(value)) return value.map((v, i) => encodeColumns(v, [...path, i], state));
  if (value && typeof value === 'object') {
    const result = {};
    for (const key of Object.keys(value).sort()) result[key] = encodeColumns(value[key], [...path, key], state);
    return result;
  }
  return value;
}

// The packet for one JSON document, as one buffer.
function encodePacket(document) {
  const state = { columns: [], parts: [], size: 0 };
  const tree = encodeColumns(document, [], state);
  const header = Buffer.from(JSON.stringify({
    byteOrder: 'LE', columns: state.columns, format: 'Tarvox_MeshPacket', tree, version: 1,
  }), 'utf8');
  const prefix = Buffer.alloc(16);
  MAGIC.copy(prefix, 0);
  prefix.writeUInt32LE(header.length, 8);
  prefix.writeUInt32LE(state.size, 12);
  return Buffer.concat([prefix, header, Buffer.alloc(align8(header.length) - header.length), ...state.parts]);
}

// One request line as the program writes it in the line transport (typed arrays become plain arrays).
function encodeLine(document) {
  return Buffer.from(JSON.stringify(document, (key, value) =>
    (value instanceof Uint32Array || value instanceof Float64Array ? Array.from(value) : value)) + '\n', 'utf8');
}

module.exports = { encodePacket, encodeLine };
