'use strict';
// How long the UV document service takes to answer one large request, in both transports: a mesh
// packet and a JSON line (and a JSON line that costs almost nothing to parse, to see the framing
// alone). Each run starts a fresh service the way the program does (the script as the only
// argument, its folder as working folder), waits for the answer to a small request, then writes one
// getState request of about the given size and measures from the first byte written until its reply
// line arrives: transfer through the pipe, framing and decoding. For lines, JSON.parse of the same
// line in this process is printed beside it: the floor the service cannot go below.
// Run by hand:
//   node bench/uv_service_framing.cjs [--sizes 1,32,100] [--modes packet,line,text]
//                                     [--script path/to/uv-document-service.cjs] [--timeout 120]
// Not run by the tests. A timed-out run is reported and its service killed.

const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { encodePacket, encodeLine } = require('../tests/runtime/mesh_packet.cjs');

const MiB = 1024 * 1024;

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const script = path.resolve(option('script', path.join(__dirname, '..', 'runtime', 'uv-service', 'tools', 'uv-document-service.cjs')));
const sizes = option('sizes', '1,32,100').split(',').map(Number).filter((n) => n > 0);
const modes = option('modes', 'packet,line,text').split(',');
const timeoutMs = Number(option('timeout', '120')) * 1000;

// A triangle mesh of `vertices` vertices: positions and UVs as doubles, two triangles per vertex.
function mesh(vertices) {
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296) * 2 - 1;
  const positions = new Float64Array(vertices * 3).map(random);
  const uvs = new Float64Array(vertices * 2).map(() => (random() + 1) / 2);
  const indices = new Uint32Array(vertices * 6).map((_, i) => (i * 7919) % vertices);
  return { positions, uvs, indices };
}

// Bytes per vertex of the mesh above in each transport, to size a request near the target.
const BYTES_PER_VERTEX = { packet: 5 * 8 + 6 * 4, line: 5 * 20 + 6 * 8 };

// packet: the mesh as a mesh packet; line: the mesh as one JSON line; text: one JSON line whose
// bulk is a single string, which parses almost for free, so that the time is the framing's.
function request(mode, mib) {
  if (mode === 'text') {
    return encodeLine({ id: '1', method: 'getState', params: { full: true, text: 'x'.repeat(mib * MiB) } });
  }
  const vertices = Math.max(16, Math.round((mib * MiB) / BYTES_PER_VERTEX[mode]));
  const message = { id: '1', method: 'getState', params: { full: true, mesh: mesh(vertices) } };
  return mode === 'packet' ? encodePacket(message) : encodeLine(message);
}

// What JSON.parse alone takes for a line in this process: the floor for the line transport.
function parseSeconds(bytes) {
  const started = process.hrtime.bigint();
  JSON.parse(bytes.toString('utf8'));
  return Number(process.hrtime.bigint() - started) / 1e9;
}

// CPU seconds (user and system) the process has used so far, from /proc (Linux, 100 ticks a
// second); null elsewhere. Less disturbed than wall time on a busy machine.
function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch (_) {
    return null;
  }
}

function runOnce(bytes) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [script], { cwd: path.dirname(script), stdio: ['pipe', 'pipe', 'pipe'] });
    let output = '';
    let errors = '';
    let settled = false;
    let started = 0n;
    let cpuAtStart = null;
    const finish = (outcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      const seconds = started ? Number(process.hrtime.bigint() - started) / 1e9 : 0;
      const cpuAtEnd = cpuSeconds(child.pid);
      const cpu = cpuAtStart === null || cpuAtEnd === null ? null : cpuAtEnd - cpuAtStart;
      child.stdin.destroy();
      child.kill('SIGKILL');
      resolve({ seconds, cpu, ...outcome });
    };
    const timer = setTimeout(() => finish({ error: `no reply within ${timeoutMs / 1000} s` }), timeoutMs);
    child.stdout.setEncoding('utf8');
    // A small request first: the clock starts once the service answers it, so that the start of
    // the runtime is not counted.
    child.stdout.on('data', (text) => {
      output += text;
      for (let newline; (newline = output.indexOf('\n')) >= 0;) {
        const line = output.slice(0, newline);
        output = output.slice(newline + 1);
        const reply = JSON.parse(line);
        if (reply.id === 'warm-up') {
          started = process.hrtime.bigint();
          cpuAtStart = cpuSeconds(child.pid);
          child.stdin.write(bytes);
        } else {
          finish(reply.id === '1' && reply.result ? {} : { error: `unexpected reply ${line}` });
        }
      }
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => { errors += text; });
    child.on('exit', (code) => finish({ error: `service exited (${code}) ${errors.trim()}` }));
    child.stdin.on('error', () => {}); // a service that exits early is reported by 'exit'
    child.stdin.write('{"id":"warm-up","method":"getState"}\n');
  });
}

async function main() {
  console.log(`script: ${script}`);
  console.log('mode     MiB   request bytes   seconds   MiB/s   service CPU (s)   JSON.parse alone (s)');
  for (const mib of sizes) {
    for (const mode of modes) {
      const bytes = request(mode, mib);
      const outcome = await runOnce(bytes);
      const size = bytes.length / MiB;
      let line = `${mode.padEnd(6)} ${String(mib).padStart(5)} ${String(bytes.length).padStart(15)}`
        + ` ${outcome.seconds.toFixed(3).padStart(9)} ${(size / outcome.seconds).toFixed(1).padStart(7)}`
        + ` ${outcome.cpu === null ? '-'.padStart(17) : outcome.cpu.toFixed(2).padStart(17)}`;
      if (mode !== 'packet') line += ` ${parseSeconds(bytes).toFixed(3).padStart(22)}`;
      console.log(outcome.error ? `${line}   FAILED: ${outcome.error}` : line);
    }
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
