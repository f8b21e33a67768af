'use strict';
// The UV document service as the program runs it: the script as the only argument, its folder as
// working folder, requests on standard input, replies as JSON lines on standard output.
//
// A pipe read returns at most 64 KiB, so a request of a few MB written at once reaches the service
// in many reads. A write under 4096 bytes reaches the pipe at once, so everything in it arrives in
// one read; waiting for the reply to a request written together with the first bytes of the next
// one proves that the service holds those bytes alone.

const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { encodePacket, encodeLine } = require('./mesh_packet.cjs');

const SCRIPT = path.join(__dirname, '..', '..', 'runtime', 'uv-service', 'tools', 'uv-document-service.cjs');
const WAIT_MS = 10000;

async function waitFor(condition, describe) {
  for (let i = 0; i < WAIT_MS / 5 && !condition(); ++i) await new Promise((resolve) => setTimeout(resolve, 5));
  assert.ok(condition(), `gave up waiting for ${describe()}`);
}

function startService() {
  const child = spawn(process.execPath, [SCRIPT], { cwd: path.dirname(SCRIPT), stdio: ['pipe', 'pipe', 'pipe'] });
  const service = { child, replies: [], errors: '', exitCode: null };
  let pending = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    pending += text;
    for (let newline; (newline = pending.indexOf('\n')) >= 0; pending = pending.slice(newline + 1)) {
      service.replies.push(JSON.parse(pending.slice(0, newline)));
    }
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => { service.errors += text; });
  child.on('exit', (code) => { service.exitCode = code; });
  child.stdin.on('error', () => {}); // a service that has exited is reported through exitCode
  service.write = (bytes) => child.stdin.write(bytes);
  service.answered = (ids) => ids.every((id) => service.replies.some((reply) => reply.id === id));
  service.waitForReplies = (ids) => waitFor(() => service.answered(ids) || service.exitCode !== null,
    () => `replies ${ids.join(', ')} (exit code ${service.exitCode}, standard error: ${service.errors})`)
    .then(() => assert.strictEqual(service.exitCode, null, `the service exited: ${service.errors}`));
  service.stop = async () => {
    child.stdin.end();
    await waitFor(() => service.exitCode !== null, () => 'the service to end with its input');
    return service.exitCode;
  };
  return service;
}

function getState(id, extra = {}) { return { id, method: 'getState', params: { full: true, ...extra } }; }

// Large requests are a few MB (some 40 reads or more): a 3.6 MB packet and a 3 MB line.
function mesh(vertices) {
  return {
    indices: new Uint32Array(vertices * 3).map((_, i) => (i * 7) % vertices),
    positions: new Float64Array(vertices * 3).map((_, i) => Math.sin(i) * 1000),
  };
}

const bigPacket = (id) => encodePacket(getState(id, { mesh: mesh(100000) }));
const bigLine = (id) => encodeLine(getState(id, { mesh: mesh(40000) }));
const smallPacket = (id) => encodePacket(getState(id, { mesh: mesh(16) }));
const smallLine = (id) => encodeLine(getState(id));

test('requests are framed whatever reads they arrive in', { timeout: 60000 }, async (t) => {
  const several = Buffer.concat([smallPacket('a'), smallLine('b'), smallPacket('c'), smallLine('d'), smallPacket('e')]);
  assert.ok(several.length < 4096);
  const packet = bigPacket('p1');
  const line = bigLine('l1');
  assert.ok(packet.length > 40 * 65536 && line.length > 40 * 65536);
  const split = smallLine('split');
  // Each case: writes in order, each followed by the ids whose replies must arrive before the next.
  // One service takes all cases in turn, so a case that leaves bytes behind spoils the next one.
  const cases = [
    { name: 'a large packet in many reads', steps: () => [[packet, ['p1']]] },
    { name: 'a large line in many reads', steps: () => [[line, ['l1']]] },
    { name: 'several packets and lines in one read', steps: () => [[several, ['a', 'b', 'c', 'd', 'e']]] },
    {
      name: 'a packet whose prefix and declared size arrive in pieces',
      steps: (p = bigPacket('p2')) => [[Buffer.concat([smallLine('s1'), p.subarray(0, 10)]), ['s1']], [p.subarray(10), ['p2']]],
    },
    {
      name: 'a line whose end arrives in a later read',
      steps: () => [[Buffer.concat([smallLine('s2'), split.subarray(0, 9)]), ['s2']], [split.subarray(9), ['split']]],
    },
    {
      name: 'a packet and a line sharing reads with each other',
      steps: (p = bigPacket('p3'), l = bigLine('l3')) => [[Buffer.concat([p, l.subarray(0, 100)]), ['p3']], [l.subarray(100), ['l3']]],
    },
  ];
  const service = startService();
  for (const c of cases) {
    await t.test(c.name, async () => {
      const from = service.replies.length;
      const expected = [];
      for (const [bytes, ids] of c.steps()) {
        service.write(bytes);
        await service.waitForReplies(ids);
        expected.push(...ids);
      }
      const replies = service.replies.slice(from);
      assert.deepStrictEqual(replies.map((reply) => reply.id), expected);
      for (const reply of replies) assert.strictEqual(reply.result.revision, 0);
    });
  }
  assert.strictEqual(await service.stop(), 0);
  assert.strictEqual(service.errors, '');
});

test('a line that is not a JSON object is reported and skipped, and the next request is answered', { timeout: 60000 }, async () => {
  const skipped = [
    '{"id":"x1","method":',
    'not json at all',
    '{"id":"x2","method":"getState"}}',
    '[{"id":"x3","method":"getState"}]',
    'null',
    // A long one, arriving in many reads.
    `{"id":"x4","params":[${'1,'.repeat(1 << 20)}`,
  ];
  const service = startService();
  let count = 0;
  for (const line of skipped) {
    const id = `after-${++count}`;
    service.write(Buffer.concat([Buffer.from(`${line}\n`), smallLine(id)]));
    await service.waitForReplies([id]);
  }
  // Binary packets are still framed after the skipped lines.
  service.write(smallPacket('packet'));
  await service.waitForReplies(['packet']);
  assert.deepStrictEqual(service.replies.map((reply) => reply.id), [...skipped.map((_, i) => `after-${i + 1}`), 'packet']);

  await waitFor(() => service.errors.split('\n').length > skipped.length, () => `${skipped.length} reports in: ${service.errors}`);
  const reports = service.errors.trim().split('\n');
  assert.strictEqual(reports.length, skipped.length, service.errors);
  for (const [i, report] of reports.entries()) {
    assert.match(report, /malformed JSON/, report);
    assert.ok(report.includes(`(${Buffer.byteLength(skipped[i])} bytes)`), report);
    assert.ok(report.length < 400, 'the report does not quote a whole long line');
  }
  assert.doesNotMatch(service.errors, /Invalid Tarvox mesh packet/);
  assert.strictEqual(await service.stop(), 0);
});

test('a line over 128 MiB is refused without ending the service, and the next request is answered', { timeout: 120000 }, async (t) => {
  const MiB = 1024 * 1024;
  const LIMIT = 128 * MiB;
  const service = startService();
  const exited = new Promise((resolve) => service.child.on('exit', resolve));
  const send = async (bytes) => {
    if (service.exitCode === null && !service.child.stdin.write(bytes)) {
      await Promise.race([new Promise((resolve) => service.child.stdin.once('drain', resolve)), exited]);
    }
  };
  // The line is written a MiB at a time, its end together with the next request, so that neither
  // side holds it whole.
  const filler = Buffer.alloc(MiB, 'x');
  const writeLine = async (head, length, tail, next) => {
    await send(Buffer.from(head));
    for (let left = length - head.length - tail.length; left > 0; left -= filler.length) {
      await send(filler.subarray(0, Math.min(left, filler.length)));
    }
    await send(Buffer.concat([Buffer.from(`${tail}\n`), next]));
  };
  const cases = [
    { name: 'a 129 MiB line that names its id first', head: '{"id":"big","method":"getState","params":{"text":"', length: 129 * MiB, tail: '"}}', id: 'big' },
    // The id at the end was never read: the refusal cannot name it.
    { name: 'a 129 MiB line that names its id last', head: '{"method":"getState","params":{"text":"', length: 129 * MiB, tail: '"},"id":"late"}', id: null },
    { name: 'a line one byte over the limit', head: '{"id":"over","method":"getState","params":{"text":"', length: LIMIT + 1, tail: '"}}', id: 'over' },
  ];
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      const from = service.replies.length;
      const next = `next-${i}`;
      await writeLine(c.head, c.length, c.tail, smallLine(next));
      await service.waitForReplies([next]);
      assert.deepStrictEqual(service.replies.slice(from), [
        { id: c.id, error: { code: 'message_too_large', message: 'UV service request exceeds 128 MiB' } },
        { id: next, result: { revision: 0, loaded: false, document: null } },
      ]);
      assert.ok(service.errors.includes(`request line over 128 MiB refused (${c.length} bytes)`), service.errors);
    });
  }
  assert.strictEqual(await service.stop(), 0);
});
