'use strict';
// Reads {"meshes": [{"position": [...], "normal": [...], "texcoord": [...]}]} (unindexed triangles) from
// standard input and writes {"tangents": [[x, y, z, w, ...], ...]}, one list per mesh, as the reference
// tangent generator computes them. Its module folder is the first argument.
const path = require('path');

const modules = process.argv[2];
const { generateTangents } = require(path.join(modules, 'node_modules', 'mikktspace'));

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const meshes = JSON.parse(input).meshes;
  const tangents = meshes.map((mesh) => Array.from(generateTangents(
    new Float32Array(mesh.position), new Float32Array(mesh.normal), new Float32Array(mesh.texcoord))));
  process.stdout.write(JSON.stringify({ tangents }));
});
