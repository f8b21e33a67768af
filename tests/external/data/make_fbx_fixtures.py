# Writes the small binary FBX 7.4 fixtures of the external-format tests with Blender's FBX
# exporter. Run through make_fbx_fixtures.sh (blender -b --python this file -- <output folder>).
#
# Export settings, shared by every fixture: binary FBX 7.4, axis_forward "-Z", axis_up "Y"
# (the file declares Y up), apply_unit_scale on with a scene unit scale of 1 (metres): the file
# is in centimetres (UnitScaleFactor 1), so one Blender metre is 100 file units.
import math
import os
import struct
import sys
import zlib

import bpy

out = sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else os.getcwd()


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.context.scene.unit_settings.system = 'METRIC'
    bpy.context.scene.unit_settings.scale_length = 1.0


def export(name):
    bpy.ops.export_scene.fbx(
        filepath=os.path.join(out, name),
        use_selection=False,
        object_types={'MESH', 'EMPTY'},
        axis_forward='-Z',
        axis_up='Y',
        apply_unit_scale=True,
        apply_scale_options='FBX_SCALE_NONE',
        bake_anim=False,
        add_leaf_bones=False,
        path_mode='RELATIVE',
        embed_textures=False,
    )


def write_png(path, w, h):
    raw = b"".join(b"\x00" + b"".join(bytes([(x * 60) % 256, (y * 60) % 256, 128]) for x in range(w))
                   for y in range(h))

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# 1. A 2 m cube (8 vertices, 6 quads) with one UV map named "UVMap", at the origin.
reset()
bpy.ops.mesh.primitive_cube_add(size=2.0, location=(0, 0, 0))
cube = bpy.context.active_object
cube.name = "Cube"
cube.data.name = "CubeMesh"
export("cube_uv.fbx")

# 2. A 1 m quad in the XY plane, child of an empty "Parent" at (1, 2, 3) rotated 90 degrees
#    about Z and scaled 2; the quad itself sits at (0.5, 0, 0) in the parent. The quad has a
#    material "Painted" whose base colour is an image texture "checker.png" (relative path).
reset()
bpy.ops.object.empty_add(location=(1, 2, 3))
parent = bpy.context.active_object
parent.name = "Parent"
parent.rotation_euler = (0, 0, math.radians(90))
parent.scale = (2, 2, 2)
bpy.ops.mesh.primitive_plane_add(size=1.0, location=(0, 0, 0))
quad = bpy.context.active_object
quad.name = "Quad"
quad.parent = parent
quad.location = (0.5, 0, 0)
write_png(os.path.join(out, "checker.png"), 4, 4)
mat = bpy.data.materials.new("Painted")
mat.use_nodes = True
bsdf = mat.node_tree.nodes["Principled BSDF"]
tex = mat.node_tree.nodes.new("ShaderNodeTexImage")
tex.image = bpy.data.images.load(os.path.join(out, "checker.png"))
mat.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
quad.data.materials.append(mat)
export("quad_parent_material.fbx")

# 3. A single triangle with per-corner vertex colours red, green, blue.
reset()
mesh = bpy.data.meshes.new("TriMesh")
mesh.from_pydata([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [], [(0, 1, 2)])
mesh.update()
layer = mesh.vertex_colors.new(name="Col")
for loop, colour in zip(layer.data, [(1, 0, 0, 1), (0, 1, 0, 1), (0, 0, 1, 1)]):
    loop.color = colour
obj = bpy.data.objects.new("Tri", mesh)
bpy.context.scene.collection.objects.link(obj)
export("tri_colors.fbx")
