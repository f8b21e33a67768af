/*
 * ufbx.h - minimal in-house implementation of the ufbx library's interface (release 0.17.1
 * naming; the subset used by this program). It loads binary FBX 7.x (32- and 64-bit record
 * offsets, raw and zlib-compressed arrays), ASCII FBX and OBJ/MTL from a stream, composes node
 * transforms into node_to_world / geometry_to_world, converts units and axes into the space the
 * load options ask for (stored in the synthetic root node, as ufbx's default "transform root"
 * space conversion does), and flattens layer elements into per-corner vertex attributes.
 *
 * Scope notes:
 * - materials expose the classic FBX diffuse / transparency maps (also mirrored into the PBR
 *   base colour and factor) and, for OBJ/MTL, Kd, d/Tr, Pr, Pm and their map_ textures;
 * - FBX PBR maps other than base colour / factor (roughness, metalness, opacity from "Opacity",
 *   ambient occlusion) carry no value unless the file gives them;
 * - the inheritance type "ignore parent scale" keeps the node's translation in the scaled parent
 *   space but drops the parent's local scaling from the rest; the other inheritance types
 *   compose the plain parent matrix;
 * - per-face material slots outside the node's material list read as 0;
 * - temp_allocator.memory_limit bounds the file size and the decoded arrays; the other memory
 *   limits and the thread-pool task options are accepted and not otherwise used; the thread pool
 *   runs the decompression of zlib arrays;
 * - every index and length read from a file is checked: a malformed file gives an error, never
 *   an access outside its buffers.
 */
#ifndef TARVOX_UFBX_H
#define TARVOX_UFBX_H

#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UFBX_ERROR_INFO_LENGTH 256

typedef double ufbx_real;

typedef struct ufbx_string {
    const char *data;
    size_t length;
} ufbx_string;

typedef struct ufbx_blob {
    const void *data;
    size_t size;
} ufbx_blob;

typedef struct ufbx_vec2 {
    union {
        struct { ufbx_real x, y; };
        ufbx_real v[2];
    };
} ufbx_vec2;

typedef struct ufbx_vec3 {
    union {
        struct { ufbx_real x, y, z; };
        ufbx_real v[3];
    };
} ufbx_vec3;

typedef struct ufbx_vec4 {
    union {
        struct { ufbx_real x, y, z, w; };
        ufbx_real v[4];
    };
} ufbx_vec4;

/* Affine 3x4 matrix stored by columns: three axis columns and the translation column. */
typedef struct ufbx_matrix {
    union {
        struct {
            ufbx_real m00, m10, m20;
            ufbx_real m01, m11, m21;
            ufbx_real m02, m12, m22;
            ufbx_real m03, m13, m23;
        };
        ufbx_vec3 cols[4];
        ufbx_real v[12];
    };
} ufbx_matrix;

#ifdef __cplusplus
#define UFBX_LIST_TYPE(p_name, p_type) \
    typedef struct p_name { \
        p_type *data; \
        size_t count; \
        p_type &operator[](size_t index) const { return data[index]; } \
        p_type *begin() const { return data; } \
        p_type *end() const { return data + count; } \
    } p_name
#else
#define UFBX_LIST_TYPE(p_name, p_type) \
    typedef struct p_name { p_type *data; size_t count; } p_name
#endif

UFBX_LIST_TYPE(ufbx_bool_list, bool);
UFBX_LIST_TYPE(ufbx_uint32_list, uint32_t);
UFBX_LIST_TYPE(ufbx_real_list, ufbx_real);
UFBX_LIST_TYPE(ufbx_vec2_list, ufbx_vec2);
UFBX_LIST_TYPE(ufbx_vec3_list, ufbx_vec3);
UFBX_LIST_TYPE(ufbx_vec4_list, ufbx_vec4);

/* A per-corner attribute: the value of corner i is values[indices[i]]. */
typedef struct ufbx_vertex_vec2 {
    bool exists;
    ufbx_vec2_list values;
    ufbx_uint32_list indices;
#ifdef __cplusplus
    ufbx_vec2 &operator[](size_t index) const { return values.data[indices.data[index]]; }
#endif
} ufbx_vertex_vec2;

typedef struct ufbx_vertex_vec3 {
    bool exists;
    ufbx_vec3_list values;
    ufbx_uint32_list indices;
#ifdef __cplusplus
    ufbx_vec3 &operator[](size_t index) const { return values.data[indices.data[index]]; }
#endif
} ufbx_vertex_vec3;

typedef struct ufbx_vertex_vec4 {
    bool exists;
    ufbx_vec4_list values;
    ufbx_uint32_list indices;
#ifdef __cplusplus
    ufbx_vec4 &operator[](size_t index) const { return values.data[indices.data[index]]; }
#endif
} ufbx_vertex_vec4;

typedef struct ufbx_node ufbx_node;
typedef struct ufbx_mesh ufbx_mesh;
typedef struct ufbx_material ufbx_material;
typedef struct ufbx_texture ufbx_texture;
typedef struct ufbx_video ufbx_video;
typedef struct ufbx_shader_texture ufbx_shader_texture; /* never produced here */

UFBX_LIST_TYPE(ufbx_node_list, ufbx_node*);
UFBX_LIST_TYPE(ufbx_mesh_list, ufbx_mesh*);
UFBX_LIST_TYPE(ufbx_material_list, ufbx_material*);
UFBX_LIST_TYPE(ufbx_texture_list, ufbx_texture*);
UFBX_LIST_TYPE(ufbx_video_list, ufbx_video*);

typedef struct ufbx_face {
    uint32_t index_begin;
    uint32_t num_indices;
} ufbx_face;

UFBX_LIST_TYPE(ufbx_face_list, ufbx_face);

typedef struct ufbx_uv_set {
    ufbx_string name;
    uint32_t index;
    ufbx_vertex_vec2 vertex_uv;
} ufbx_uv_set;

typedef struct ufbx_color_set {
    ufbx_string name;
    uint32_t index;
    ufbx_vertex_vec4 vertex_color;
} ufbx_color_set;

UFBX_LIST_TYPE(ufbx_uv_set_list, ufbx_uv_set);
UFBX_LIST_TYPE(ufbx_color_set_list, ufbx_color_set);

typedef enum ufbx_coordinate_axis {
    UFBX_COORDINATE_AXIS_POSITIVE_X,
    UFBX_COORDINATE_AXIS_NEGATIVE_X,
    UFBX_COORDINATE_AXIS_POSITIVE_Y,
    UFBX_COORDINATE_AXIS_NEGATIVE_Y,
    UFBX_COORDINATE_AXIS_POSITIVE_Z,
    UFBX_COORDINATE_AXIS_NEGATIVE_Z,
    UFBX_COORDINATE_AXIS_UNKNOWN,
} ufbx_coordinate_axis;

typedef struct ufbx_coordinate_axes {
    ufbx_coordinate_axis right;
    ufbx_coordinate_axis up;
    ufbx_coordinate_axis front;
} ufbx_coordinate_axes;

struct ufbx_node {
    ufbx_string name;
    uint32_t element_id; /* unique among all elements of the scene */
    uint32_t typed_id;   /* index in the scene's list of nodes */
    ufbx_node *parent;
    ufbx_node_list children;
    ufbx_mesh *mesh;
    ufbx_material_list materials;
    bool is_root;
    ufbx_matrix node_to_parent;
    ufbx_matrix node_to_world;
    ufbx_matrix geometry_to_node;
    ufbx_matrix geometry_to_world;
};

struct ufbx_mesh {
    ufbx_string name;
    uint32_t element_id;
    uint32_t typed_id;

    size_t num_vertices;
    size_t num_indices;
    size_t num_faces;
    size_t num_triangles;
    size_t max_face_triangles;

    ufbx_face_list faces;
    ufbx_bool_list face_smoothing;   /* empty when the file has no per-face smoothing */
    ufbx_uint32_list face_material;  /* empty when the file has no per-face materials */

    ufbx_uint32_list vertex_indices; /* corner -> vertex */
    ufbx_vec3_list vertices;         /* one position per vertex */

    ufbx_vertex_vec3 vertex_position;
    ufbx_vertex_vec3 vertex_normal;
    ufbx_vertex_vec2 vertex_uv;      /* the first UV set */
    ufbx_vertex_vec4 vertex_color;   /* the first colour set */

    ufbx_uv_set_list uv_sets;
    ufbx_color_set_list color_sets;
    ufbx_material_list materials;

    bool generated_normals;
};

typedef enum ufbx_texture_type {
    UFBX_TEXTURE_FILE,
    UFBX_TEXTURE_LAYERED,
    UFBX_TEXTURE_PROCEDURAL,
    UFBX_TEXTURE_SHADER,
} ufbx_texture_type;

typedef enum ufbx_wrap_mode {
    UFBX_WRAP_REPEAT,
    UFBX_WRAP_CLAMP,
} ufbx_wrap_mode;

struct ufbx_video {
    ufbx_string name;
    uint32_t element_id;
    uint32_t typed_id;
    ufbx_string filename;
    ufbx_string absolute_filename;
    ufbx_string relative_filename;
    ufbx_blob content; /* embedded bytes; empty when ignore_embedded is set */
};

struct ufbx_texture {
    ufbx_string name;
    uint32_t element_id;
    uint32_t typed_id;
    ufbx_texture_type type;
    ufbx_string filename;          /* best path: relative name resolved against the file's folder */
    ufbx_string absolute_filename; /* as written in the file */
    ufbx_string relative_filename; /* as written in the file */
    ufbx_blob content;
    ufbx_video *video;
    ufbx_shader_texture *shader;
    bool has_uv_transform;
    ufbx_string uv_set;
    ufbx_wrap_mode wrap_u;
    ufbx_wrap_mode wrap_v;
};

typedef struct ufbx_material_map {
    union {
        ufbx_real value_real;
        ufbx_vec2 value_vec2;
        ufbx_vec3 value_vec3;
        ufbx_vec4 value_vec4;
    };
    int64_t value_int;
    ufbx_texture *texture;
    bool has_value;
    bool texture_enabled;
    bool feature_disabled;
    uint8_t value_components;
} ufbx_material_map;

typedef struct ufbx_material_fbx_maps {
    ufbx_material_map diffuse_factor;
    ufbx_material_map diffuse_color;
    ufbx_material_map transparency_factor;
} ufbx_material_fbx_maps;

typedef struct ufbx_material_pbr_maps {
    ufbx_material_map base_factor;
    ufbx_material_map base_color;
    ufbx_material_map roughness;
    ufbx_material_map metalness;
    ufbx_material_map opacity;
    ufbx_material_map ambient_occlusion;
} ufbx_material_pbr_maps;

typedef struct ufbx_material_feature_info {
    bool enabled;
    bool is_explicit;
} ufbx_material_feature_info;

typedef struct ufbx_material_features {
    ufbx_material_feature_info roughness_as_glossiness;
} ufbx_material_features;

struct ufbx_material {
    ufbx_string name;
    uint32_t element_id;
    uint32_t typed_id;
    ufbx_material_fbx_maps fbx;
    ufbx_material_pbr_maps pbr;
    ufbx_material_features features;
};

typedef struct ufbx_scene_settings {
    ufbx_coordinate_axes axes; /* the file's own axes */
    ufbx_real unit_meters;     /* the file's own unit */
} ufbx_scene_settings;

typedef struct ufbx_scene {
    ufbx_scene_settings settings;
    ufbx_node *root_node;
    ufbx_node_list nodes; /* the synthetic root first, then the file's nodes in file order */
    ufbx_mesh_list meshes;
    ufbx_material_list materials;
    ufbx_texture_list textures;
    ufbx_video_list videos;
} ufbx_scene;

/* -- Errors */

typedef enum ufbx_error_type {
    UFBX_ERROR_NONE,
    UFBX_ERROR_UNKNOWN,
    UFBX_ERROR_FILE_NOT_FOUND,
    UFBX_ERROR_EMPTY_FILE,
    UFBX_ERROR_OUT_OF_MEMORY,
    UFBX_ERROR_MEMORY_LIMIT,
    UFBX_ERROR_IO,
    UFBX_ERROR_CANCELLED,
    UFBX_ERROR_UNRECOGNIZED_FILE_FORMAT,
    UFBX_ERROR_UNSUPPORTED_VERSION,
    UFBX_ERROR_TRUNCATED_FILE,
    UFBX_ERROR_BAD_INDEX,
} ufbx_error_type;

typedef struct ufbx_error {
    ufbx_error_type type;
    ufbx_string description;
    size_t info_length;
    char info[UFBX_ERROR_INFO_LENGTH];
} ufbx_error;

/* -- Loading */

typedef enum ufbx_progress_result {
    UFBX_PROGRESS_CONTINUE = 0x100,
    UFBX_PROGRESS_CANCEL = 0x200,
} ufbx_progress_result;

typedef struct ufbx_progress {
    uint64_t bytes_read;
    uint64_t bytes_total;
} ufbx_progress;

typedef ufbx_progress_result ufbx_progress_fn(void *user, const ufbx_progress *progress);

typedef struct ufbx_progress_cb {
    ufbx_progress_fn *fn;
    void *user;
} ufbx_progress_cb;

/* read_fn returns the byte count read (0 at the end) or SIZE_MAX on an error. */
typedef size_t ufbx_read_fn(void *user, void *data, size_t size);
typedef bool ufbx_skip_fn(void *user, size_t size);
typedef uint64_t ufbx_size_fn(void *user);
typedef void ufbx_close_fn(void *user);

typedef struct ufbx_stream {
    ufbx_read_fn *read_fn;
    ufbx_skip_fn *skip_fn;
    ufbx_size_fn *size_fn;
    ufbx_close_fn *close_fn;
    void *user;
} ufbx_stream;

typedef uintptr_t ufbx_thread_pool_context;

typedef bool ufbx_thread_pool_init_fn(void *user, ufbx_thread_pool_context ctx, const void *info);
typedef void ufbx_thread_pool_run_fn(void *user, ufbx_thread_pool_context ctx, uint32_t group,
                                     uint32_t start_index, uint32_t count);
typedef void ufbx_thread_pool_wait_fn(void *user, ufbx_thread_pool_context ctx, uint32_t group,
                                      uint32_t max_index);
typedef void ufbx_thread_pool_free_fn(void *user, ufbx_thread_pool_context ctx);

typedef struct ufbx_thread_pool {
    ufbx_thread_pool_init_fn *init_fn;
    ufbx_thread_pool_run_fn *run_fn;
    ufbx_thread_pool_wait_fn *wait_fn;
    ufbx_thread_pool_free_fn *free_fn;
    void *user;
} ufbx_thread_pool;

typedef struct ufbx_thread_opts {
    ufbx_thread_pool pool;
    size_t num_tasks;
    size_t memory_limit;
} ufbx_thread_opts;

/* Runs task `index` of the batch that the thread pool's run callback was handed. */
void ufbx_thread_pool_run_task(ufbx_thread_pool_context ctx, uint32_t index);

typedef struct ufbx_allocator_opts {
    size_t memory_limit; /* 0: no limit */
} ufbx_allocator_opts;

/* Opening of further files that a loaded file names (OBJ material libraries). `path` is the name
 * resolved against the folder of `filename`; `info->original_filename` is the name as written in
 * the file. Returning false counts as a missing file. */
typedef enum ufbx_open_file_type {
    UFBX_OPEN_FILE_MAIN_MODEL,
    UFBX_OPEN_FILE_GEOMETRY_CACHE,
    UFBX_OPEN_FILE_OBJ_MTL,
} ufbx_open_file_type;

typedef struct ufbx_open_file_info {
    ufbx_open_file_type type;
    ufbx_blob original_filename;
} ufbx_open_file_info;

typedef bool ufbx_open_file_fn(void *user, ufbx_stream *stream, const char *path, size_t path_len,
                               const ufbx_open_file_info *info);

typedef struct ufbx_open_file_cb {
    ufbx_open_file_fn *fn;
    void *user;
} ufbx_open_file_cb;

typedef enum ufbx_file_format {
    UFBX_FILE_FORMAT_UNKNOWN,
    UFBX_FILE_FORMAT_FBX,
    UFBX_FILE_FORMAT_OBJ,
    UFBX_FILE_FORMAT_MTL,
} ufbx_file_format;

typedef struct ufbx_load_opts {
    ufbx_allocator_opts temp_allocator;
    ufbx_allocator_opts result_allocator;
    ufbx_thread_opts thread_opts;

    bool ignore_animation;
    bool ignore_embedded;
    bool skip_skin_vertices;
    bool skip_mesh_parts;
    bool load_external_files;
    bool ignore_missing_external_files;
    bool generate_missing_normals;

    ufbx_file_format file_format;
    ufbx_string filename; /* base for relative texture and material-library paths */
    ufbx_progress_cb progress_cb;
    ufbx_open_file_cb open_file_cb; /* unset: external files are opened directly */

    ufbx_coordinate_axes target_axes; /* conversion only when all three are distinct axes */
    ufbx_real target_unit_meters;     /* conversion only when above 0 */

    bool obj_split_groups;
    ufbx_real obj_unit_meters;
    ufbx_coordinate_axes obj_axes;
} ufbx_load_opts;

ufbx_scene *ufbx_load_stream(const ufbx_stream *stream, const ufbx_load_opts *opts, ufbx_error *error);
void ufbx_free_scene(ufbx_scene *scene);
size_t ufbx_format_error(char *dst, size_t dst_size, const ufbx_error *error);

uint32_t ufbx_triangulate_face(uint32_t *indices, size_t num_indices, const ufbx_mesh *mesh, ufbx_face face);
ufbx_vec3 ufbx_get_weighted_face_normal(const ufbx_vertex_vec3 *positions, ufbx_face face);
ufbx_vec3 ufbx_transform_position(const ufbx_matrix *m, ufbx_vec3 v);
ufbx_real ufbx_matrix_determinant(const ufbx_matrix *m);

#ifdef __cplusplus
}
#endif

#endif
