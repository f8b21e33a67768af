/*
 * cgltf.h - minimal in-house implementation of the cgltf library's interface (the subset used
 * by this program): parsing glTF 2.0 JSON and GLB containers, loading buffers from data URIs
 * and relative files, validating accessor and buffer-view ranges, reading accessor elements
 * (all component types, normalised integers, byte strides, sparse substitution) and node world
 * transforms. Names, fields and result codes follow cgltf so callers read the same; anything
 * this program does not use is left out.
 *
 * Differences worth knowing:
 * - the memory callbacks of cgltf_options are accepted but not called; the parsed data uses
 *   the implementation's own allocator and is released by cgltf_free;
 * - cgltf_load_buffers refuses a relative buffer URI that, after percent-decoding, is absolute,
 *   contains a ".." segment, or resolves (through symbolic links) outside the folder of the
 *   glTF file: it returns cgltf_result_file_not_found for such a buffer;
 * - accessor reads never touch memory outside the loaded buffer; an element that does not lie
 *   in its buffer reads as a failure (0 / false).
 */
#ifndef TARVOX_CGLTF_H
#define TARVOX_CGLTF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t cgltf_size;
typedef float cgltf_float;
typedef int cgltf_int;
typedef unsigned int cgltf_uint;
typedef int cgltf_bool;

typedef enum cgltf_file_type {
    cgltf_file_type_invalid,
    cgltf_file_type_gltf,
    cgltf_file_type_glb,
} cgltf_file_type;

typedef enum cgltf_result {
    cgltf_result_success,
    cgltf_result_data_too_short,
    cgltf_result_unknown_format,
    cgltf_result_invalid_json,
    cgltf_result_invalid_gltf,
    cgltf_result_invalid_options,
    cgltf_result_file_not_found,
    cgltf_result_io_error,
    cgltf_result_out_of_memory,
    cgltf_result_legacy_gltf,
} cgltf_result;

typedef struct cgltf_memory_options {
    void* (*alloc_func)(void* user, cgltf_size size);
    void (*free_func)(void* user, void* ptr);
    void* user_data;
} cgltf_memory_options;

typedef struct cgltf_file_options {
    cgltf_result (*read)(const struct cgltf_memory_options* memory_options,
                         const struct cgltf_file_options* file_options, const char* path,
                         cgltf_size* size, void** data);
    void (*release)(const struct cgltf_memory_options* memory_options,
                    const struct cgltf_file_options* file_options, void* data, cgltf_size size);
    void* user_data;
} cgltf_file_options;

typedef struct cgltf_options {
    cgltf_file_type type; /* cgltf_file_type_invalid: detect from the content */
    cgltf_size json_token_count; /* accepted, unused */
    cgltf_memory_options memory;
    cgltf_file_options file;
} cgltf_options;

typedef enum cgltf_data_free_method {
    cgltf_data_free_method_none,
    cgltf_data_free_method_file_release,
    cgltf_data_free_method_memory_free,
} cgltf_data_free_method;

typedef enum cgltf_component_type {
    cgltf_component_type_invalid,
    cgltf_component_type_r_8,   /* BYTE */
    cgltf_component_type_r_8u,  /* UNSIGNED_BYTE */
    cgltf_component_type_r_16,  /* SHORT */
    cgltf_component_type_r_16u, /* UNSIGNED_SHORT */
    cgltf_component_type_r_32u, /* UNSIGNED_INT */
    cgltf_component_type_r_32f, /* FLOAT */
} cgltf_component_type;

typedef enum cgltf_type {
    cgltf_type_invalid,
    cgltf_type_scalar,
    cgltf_type_vec2,
    cgltf_type_vec3,
    cgltf_type_vec4,
    cgltf_type_mat2,
    cgltf_type_mat3,
    cgltf_type_mat4,
} cgltf_type;

typedef enum cgltf_primitive_type {
    cgltf_primitive_type_invalid,
    cgltf_primitive_type_points,
    cgltf_primitive_type_lines,
    cgltf_primitive_type_line_loop,
    cgltf_primitive_type_line_strip,
    cgltf_primitive_type_triangles,
    cgltf_primitive_type_triangle_strip,
    cgltf_primitive_type_triangle_fan,
} cgltf_primitive_type;

typedef enum cgltf_attribute_type {
    cgltf_attribute_type_invalid,
    cgltf_attribute_type_position,
    cgltf_attribute_type_normal,
    cgltf_attribute_type_tangent,
    cgltf_attribute_type_texcoord,
    cgltf_attribute_type_color,
    cgltf_attribute_type_joints,
    cgltf_attribute_type_weights,
    cgltf_attribute_type_custom,
} cgltf_attribute_type;

typedef enum cgltf_alpha_mode {
    cgltf_alpha_mode_opaque,
    cgltf_alpha_mode_mask,
    cgltf_alpha_mode_blend,
} cgltf_alpha_mode;

typedef struct cgltf_buffer {
    char* name;
    cgltf_size size;
    char* uri;
    void* data;
    cgltf_data_free_method data_free_method;
} cgltf_buffer;

typedef struct cgltf_buffer_view {
    char* name;
    cgltf_buffer* buffer;
    cgltf_size offset;
    cgltf_size size;
    cgltf_size stride; /* 0: tightly packed */
    void* data; /* decoded data that overrides the buffer's bytes; always NULL here */
    cgltf_bool has_meshopt_compression;
} cgltf_buffer_view;

typedef struct cgltf_accessor_sparse {
    cgltf_size count;
    cgltf_buffer_view* indices_buffer_view;
    cgltf_size indices_byte_offset;
    cgltf_component_type indices_component_type;
    cgltf_buffer_view* values_buffer_view;
    cgltf_size values_byte_offset;
} cgltf_accessor_sparse;

typedef struct cgltf_accessor {
    char* name;
    cgltf_component_type component_type;
    cgltf_bool normalized;
    cgltf_type type;
    cgltf_size offset;
    cgltf_size count;
    cgltf_size stride; /* the view's stride, or the element size when the view has none */
    cgltf_buffer_view* buffer_view;
    cgltf_bool has_min;
    cgltf_float min[16];
    cgltf_bool has_max;
    cgltf_float max[16];
    cgltf_bool is_sparse;
    cgltf_accessor_sparse sparse;
} cgltf_accessor;

typedef struct cgltf_attribute {
    char* name;
    cgltf_attribute_type type;
    cgltf_int index;
    cgltf_accessor* data;
} cgltf_attribute;

typedef struct cgltf_image {
    char* name;
    char* uri;
    cgltf_buffer_view* buffer_view;
    char* mime_type;
} cgltf_image;

typedef struct cgltf_sampler {
    char* name;
    cgltf_int mag_filter;
    cgltf_int min_filter;
    cgltf_int wrap_s; /* 33071 clamp to edge, 33648 mirrored repeat, 10497 repeat */
    cgltf_int wrap_t;
} cgltf_sampler;

typedef struct cgltf_texture {
    char* name;
    cgltf_image* image;
    cgltf_sampler* sampler;
} cgltf_texture;

typedef struct cgltf_texture_transform {
    cgltf_float offset[2];
    cgltf_float rotation;
    cgltf_float scale[2];
    cgltf_bool has_texcoord;
    cgltf_int texcoord;
} cgltf_texture_transform;

typedef struct cgltf_texture_view {
    cgltf_texture* texture;
    cgltf_int texcoord;
    cgltf_float scale; /* normal scale or occlusion strength; 1 by default */
    cgltf_bool has_transform;
    cgltf_texture_transform transform;
} cgltf_texture_view;

typedef struct cgltf_pbr_metallic_roughness {
    cgltf_texture_view base_color_texture;
    cgltf_texture_view metallic_roughness_texture;
    cgltf_float base_color_factor[4];
    cgltf_float metallic_factor;
    cgltf_float roughness_factor;
} cgltf_pbr_metallic_roughness;

typedef struct cgltf_material {
    char* name;
    cgltf_bool has_pbr_metallic_roughness;
    cgltf_bool has_pbr_specular_glossiness;
    cgltf_pbr_metallic_roughness pbr_metallic_roughness;
    cgltf_texture_view occlusion_texture;
    cgltf_alpha_mode alpha_mode;
    cgltf_float alpha_cutoff;
    cgltf_bool double_sided;
} cgltf_material;

typedef struct cgltf_morph_target {
    cgltf_attribute* attributes;
    cgltf_size attributes_count;
} cgltf_morph_target;

typedef struct cgltf_primitive {
    cgltf_primitive_type type;
    cgltf_accessor* indices;
    cgltf_material* material;
    cgltf_attribute* attributes;
    cgltf_size attributes_count;
    cgltf_morph_target* targets;
    cgltf_size targets_count;
    cgltf_bool has_draco_mesh_compression;
} cgltf_primitive;

typedef struct cgltf_mesh {
    char* name;
    cgltf_primitive* primitives;
    cgltf_size primitives_count;
} cgltf_mesh;

typedef struct cgltf_node cgltf_node;

struct cgltf_node {
    char* name;
    cgltf_node* parent;
    cgltf_node** children;
    cgltf_size children_count;
    cgltf_mesh* mesh;
    cgltf_bool has_translation;
    cgltf_bool has_rotation;
    cgltf_bool has_scale;
    cgltf_bool has_matrix;
    cgltf_float translation[3];
    cgltf_float rotation[4]; /* quaternion x, y, z, w */
    cgltf_float scale[3];
    cgltf_float matrix[16]; /* column-major */
    cgltf_bool has_mesh_gpu_instancing;
};

typedef struct cgltf_scene {
    char* name;
    cgltf_node** nodes;
    cgltf_size nodes_count;
} cgltf_scene;

typedef struct cgltf_skin {
    char* name;
} cgltf_skin;

typedef struct cgltf_animation {
    char* name;
} cgltf_animation;

typedef struct cgltf_data {
    cgltf_file_type file_type;

    cgltf_mesh* meshes;
    cgltf_size meshes_count;
    cgltf_material* materials;
    cgltf_size materials_count;
    cgltf_accessor* accessors;
    cgltf_size accessors_count;
    cgltf_buffer_view* buffer_views;
    cgltf_size buffer_views_count;
    cgltf_buffer* buffers;
    cgltf_size buffers_count;
    cgltf_image* images;
    cgltf_size images_count;
    cgltf_texture* textures;
    cgltf_size textures_count;
    cgltf_sampler* samplers;
    cgltf_size samplers_count;
    cgltf_skin* skins;
    cgltf_size skins_count;
    cgltf_node* nodes;
    cgltf_size nodes_count;
    cgltf_scene* scenes;
    cgltf_size scenes_count;
    cgltf_scene* scene; /* the default scene, or NULL when the file names none */
    cgltf_animation* animations;
    cgltf_size animations_count;

    char** extensions_used;
    cgltf_size extensions_used_count;
    char** extensions_required;
    cgltf_size extensions_required_count;

    const char* json;
    cgltf_size json_size;
    const void* bin; /* the GLB binary chunk, owned by the data */
    cgltf_size bin_size;

    cgltf_memory_options memory;
    cgltf_file_options file;
} cgltf_data;

cgltf_result cgltf_parse(const cgltf_options* options, const void* data, cgltf_size size,
                         cgltf_data** out_data);
cgltf_result cgltf_load_buffers(const cgltf_options* options, cgltf_data* data,
                                const char* gltf_path);
cgltf_result cgltf_validate(cgltf_data* data);
void cgltf_free(cgltf_data* data);

void cgltf_node_transform_world(const cgltf_node* node, cgltf_float* out_matrix);

cgltf_bool cgltf_accessor_read_float(const cgltf_accessor* accessor, cgltf_size index,
                                     cgltf_float* out, cgltf_size element_size);
cgltf_size cgltf_accessor_read_index(const cgltf_accessor* accessor, cgltf_size index);
cgltf_size cgltf_accessor_unpack_floats(const cgltf_accessor* accessor, cgltf_float* out,
                                        cgltf_size float_count);

cgltf_size cgltf_num_components(cgltf_type type);
cgltf_size cgltf_component_size(cgltf_component_type component_type);
cgltf_size cgltf_calc_size(cgltf_type type, cgltf_component_type component_type);

#ifdef __cplusplus
}
#endif

#endif
