# Automatic retopology worker, run by Blender in the background:
#   blender --background --factory-startup --disable-autoexec --python worker.py -- <exchange folder>
# It reads options.json and input.bin from the exchange folder, remeshes the triangle mesh into quads
# and writes output.json: {"topology": {"positions", "edges", "faces"}} or {"error": text}.

import json
import math
import os
import struct
import sys


def exchange_folder():
    # Anything wrong here is not caught: Blender ends with the exit code of --python-exit-code.
    arguments = sys.argv
    return arguments[arguments.index("--") + 1]


def fail(message):
    raise RuntimeError(message)


def read_input(path):
    with open(path, "rb") as stream:
        header = stream.read(16)
        if len(header) != 16:
            fail("Invalid Auto Retopo input")
        magic = header[:8]
        vertex_count, triangle_count = struct.unpack("<II", header[8:16])
        if magic != b"TRVRET01" or not (0 < vertex_count <= 2147483647) or not (0 < triangle_count <= 715827882):
            fail("Invalid Auto Retopo input")
        coordinate_bytes = stream.read(12 * vertex_count)
        index_bytes = stream.read(12 * triangle_count)
    if len(coordinate_bytes) != 12 * vertex_count or len(index_bytes) != 12 * triangle_count:
        fail("Invalid Auto Retopo geometry")
    coordinates = struct.unpack("<%df" % (3 * vertex_count), coordinate_bytes)
    indices = struct.unpack("<%dI" % (3 * triangle_count), index_bytes)
    if any(index >= vertex_count for index in indices):
        fail("Invalid Auto Retopo geometry")
    if not all(math.isfinite(value) for value in coordinates):
        fail("Invalid Auto Retopo geometry")
    positions = [(float(coordinates[3 * i]), float(coordinates[3 * i + 1]), float(coordinates[3 * i + 2]))
                 for i in range(vertex_count)]
    return positions, list(indices), triangle_count


def normalise(positions, symmetry_axes):
    # Blender's manifold checks use an absolute edge tolerance, so the mesh is brought to a fixed size;
    # axes with a symmetry plane keep their zero.
    low = [min(p[axis] for p in positions) for axis in range(3)]
    high = [max(p[axis] for p in positions) for axis in range(3)]
    extent = max(high[axis] - low[axis] for axis in range(3))
    if extent <= 0:
        fail("Reference mesh has no surface extent")
    centre = [0.0 if symmetry_axes & (1 << axis) else (low[axis] + high[axis]) * 0.5 for axis in range(3)]
    scale = 100.0 / extent
    normalised = [tuple(struct.unpack("<f", struct.pack("<f", (p[axis] - centre[axis]) * scale))[0] for axis in range(3))
                  for p in positions]
    return normalised, centre, scale


def remesh(options, positions, indices, triangle_count):
    import bmesh
    import bpy

    symmetry_axes = int(options["symmetryAxes"])
    normalised, centre, scale = normalise(positions, symmetry_axes)

    bpy.ops.wm.read_factory_settings(use_empty=True)
    mesh = bpy.data.meshes.new("Auto Retopo input")
    mesh.vertices.add(len(normalised))
    mesh.vertices.foreach_set("co", [value for p in normalised for value in p])
    mesh.loops.add(3 * triangle_count)
    mesh.loops.foreach_set("vertex_index", indices)
    mesh.polygons.add(triangle_count)
    mesh.polygons.foreach_set("loop_start", [3 * i for i in range(triangle_count)])
    mesh.polygons.foreach_set("loop_total", [3] * triangle_count)
    mesh.update(calc_edges=True)
    obj = bpy.data.objects.new("Auto Retopo input", mesh)
    bpy.context.collection.objects.link(obj)
    obj.select_set(True)
    bpy.context.view_layer.objects.active = obj

    work = bmesh.new()
    work.from_mesh(mesh)
    if any(not (edge.is_manifold or edge.is_boundary) for edge in work.edges) or \
            any(not vertex.is_manifold for vertex in work.verts):
        work.free()
        fail("Reference has non-manifold geometry. Repair it before Auto Retopo.")
    if any(face.calc_area() <= 1e-16 for face in work.faces):
        work.free()
        fail("Reference has degenerate triangles. Repair them before Auto Retopo.")
    bmesh.ops.recalc_face_normals(work, faces=work.faces[:])
    work.to_mesh(mesh)
    work.free()

    mesh.use_mirror_x = bool(symmetry_axes & 1)
    mesh.use_mirror_y = bool(symmetry_axes & 2)
    mesh.use_mirror_z = bool(symmetry_axes & 4)

    result = bpy.ops.object.quadriflow_remesh(
        mode="FACES",
        target_faces=int(options["faces"]),
        seed=0,
        use_mesh_symmetry=symmetry_axes != 0,
        use_preserve_sharp=bool(options["sharp"]),
        use_preserve_boundary=bool(options["boundary"]),
    )
    if "FINISHED" not in result:
        fail("QuadriFlow rejected the reference. Check manifoldness, very short edges and face normals.")

    remeshed = obj.data
    if len(remeshed.polygons) == 0 or len(remeshed.vertices) > 2147483647 or \
            any(len(polygon.vertices) != 4 for polygon in remeshed.polygons):
        fail("QuadriFlow did not produce a supported all-quad mesh (32-bit geometry representation exceeded).")
    coordinates = [0.0] * (3 * len(remeshed.vertices))
    remeshed.vertices.foreach_get("co", coordinates)
    result_positions = []
    for i in range(len(remeshed.vertices)):
        point = [float(coordinates[3 * i + axis]) / scale + centre[axis] for axis in range(3)]
        if not all(math.isfinite(value) for value in point):
            fail("QuadriFlow returned non-finite coordinates")
        result_positions.append(point)
    return {
        "topology": {
            "positions": result_positions,
            "edges": [[edge.vertices[0], edge.vertices[1]] for edge in remeshed.edges],
            "faces": [list(polygon.vertices) for polygon in remeshed.polygons],
        }
    }


def main():
    folder = exchange_folder()
    try:
        with open(os.path.join(folder, "options.json"), "r", encoding="utf-8") as stream:
            options = json.load(stream)
        positions, indices, triangle_count = read_input(os.path.join(folder, "input.bin"))
        answer = remesh(options, positions, indices, triangle_count)
    except Exception as error:  # every failure of the steps above is reported, not raised
        answer = {"error": str(error)}
    with open(os.path.join(folder, "output.json"), "w", encoding="utf-8") as stream:
        json.dump(answer, stream, allow_nan=False)


main()
