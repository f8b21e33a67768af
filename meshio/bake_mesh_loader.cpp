#include "meshio/bake_mesh_loader.h"

#include "bake/model/read_document.h"
#include "bake/model/task_join.h"
#include "meshio/bake_materials.h"
#include "meshio/bake_node_conversion.h"
#include "meshio/gltf_scene_loader.h"
#include "meshio/ufbx_stream.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace Bake {

namespace {

constexpr unsigned kMaxWorkers = 8;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

Result failure(const QString& message)
{
    Result result;
    result.message = message;
    return result;
}

struct SceneDeleter {
    void operator()(ufbx_scene* scene) const { ufbx_free_scene(scene); }
};

// Material libraries named by an OBJ file come from the file, not the user: they are opened only
// inside the model's folder.
struct ModelFolderFiles {
    QString folder;
};

void closeOpenedFile(void* device)
{
    delete static_cast<QFile*>(device);
}

bool openModelFile(void* user, ufbx_stream* stream, const char*, std::size_t, const ufbx_open_file_info* info)
{
    const auto* files = static_cast<const ModelFolderFiles*>(user);
    if (!files || !info || !stream)
        return false;
    const QString name = QString::fromUtf8(static_cast<const char*>(info->original_filename.data),
                                           qsizetype(info->original_filename.size));
    const QString path = modelFilePath(files->folder, name);
    if (path.isEmpty())
        return false;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return false;
    *stream = QtUi::ufbxDeviceStream(*file);
    stream->close_fn = closeOpenedFile;
    file.release();
    return true;
}

// Converts the nodes at the positions of `order` on `workers` threads (the calling one included).
void runConversionWorkers(const ConversionContext& context, const std::vector<std::size_t>& order, unsigned workers)
{
    std::atomic_bool stop{false};
    std::atomic<std::uint64_t> next{0};
    const std::uint64_t count = order.size();
    const auto loop = [&]() {
        while (!stop.load()) {
            const std::uint64_t p = next.fetch_add(1);
            if (p >= count)
                return;
            try {
                convertMeshNode(context, order[std::size_t(p)]);
            } catch (...) {
                stop.store(true);
                throw;
            }
        }
    };

    std::vector<std::future<void>> tasks;
    std::exception_ptr own;
    try {
        for (unsigned i = 1; i < workers; ++i)
            tasks.push_back(std::async(std::launch::async, loop));
        loop();
    } catch (...) {
        // Also a thread that could not be started: the workers already running finish their nodes.
        stop.store(true);
        own = std::current_exception();
    }
    rethrowFirst(own, joinTasks(tasks));
}

Result loadFbxOrObj(const QString& path, const QString& suffix, const std::shared_ptr<std::atomic_bool>& cancel)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open mesh file"));

    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    const QByteArray absoluteUtf8 = absolutePath.toUtf8();
    ModelFolderFiles folderFiles{QFileInfo(absolutePath).absolutePath()};
    const unsigned workers = importWorkerCount();
    ImportParseTasks pool(workers);

    ufbx_load_opts options{};
    options.file_format = suffix == QLatin1String("obj") ? UFBX_FILE_FORMAT_OBJ : UFBX_FILE_FORMAT_FBX;
    options.ignore_animation = true;
    options.load_external_files = true;
    options.ignore_missing_external_files = true;
    options.skip_skin_vertices = true;
    options.skip_mesh_parts = true;
    options.generate_missing_normals = true;
    options.filename = ufbx_string{absoluteUtf8.constData(), std::size_t(absoluteUtf8.size())};
    options.progress_cb = QtUi::ufbxCancelCallback(cancel.get());
    options.open_file_cb = ufbx_open_file_cb{openModelFile, &folderFiles};
    const ufbx_coordinate_axes zUp{UFBX_COORDINATE_AXIS_POSITIVE_X, UFBX_COORDINATE_AXIS_POSITIVE_Z,
                                   UFBX_COORDINATE_AXIS_NEGATIVE_Y};
    options.target_axes = zUp;
    options.target_unit_meters = 1.0;
    options.obj_split_groups = true;
    options.obj_unit_meters = 1.0;
    options.obj_axes = zUp;
    pool.configure(options);

    ufbx_stream stream = QtUi::ufbxDeviceStream(file);
    ufbx_error error{};
    std::unique_ptr<ufbx_scene, SceneDeleter> scene(ufbx_load_stream(&stream, &options, &error));
    if (!scene) {
        char text[2048];
        const std::size_t length = ufbx_format_error(text, sizeof text, &error);
        fail(QString::fromUtf8(text, qsizetype(std::min(length, sizeof text - 1))));
    }
    const qint64 parseMs = timer.elapsed();

    MaterialTextures textures;
    QSet<QString> usedUvSets;
    QJsonArray materials;
    for (const ufbx_material* material : scene->materials)
        if (material)
            materials.append(fbxMaterialEntry(*material, usedUvSets, path, textures));

    ConversionContext context;
    context.cancel = cancel;
    context.filePath = path;
    context.usedUvSets = &usedUvSets;
    for (const ufbx_node* node : scene->nodes)
        if (node && node->mesh && node->mesh->num_triangles > 0)
            context.meshNodes.push_back(node);
    std::vector<ImportedNode> nodes(context.meshNodes.size());
    context.nodes = &nodes;

    // Largest meshes first, so that the last worker to finish is not left with the biggest one.
    std::vector<std::size_t> order(nodes.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return context.meshNodes[a]->mesh->num_indices > context.meshNodes[b]->mesh->num_indices;
    });
    runConversionWorkers(context, order, std::min<unsigned>(workers, unsigned(std::max<std::size_t>(nodes.size(), 1))));
    if (cancel && cancel->load())
        fail(QStringLiteral("Canceled"));

    QJsonArray meshes, objects, buffers;
    auto buffersById = std::make_shared<QHash<QString, QByteArray>>();
    qint64 generatedNormals = 0, defaultLow = 0;
    std::uint64_t repaired = 0;
    for (ImportedNode& node : nodes) {
        const QString id = node.mesh.value(QLatin1String("id")).toString();
        meshes.append(node.mesh);
        objects.append(node.object);
        buffers.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("byteLength"), qint64(node.buffer.size())}});
        buffersById->insert(id, std::move(node.buffer));
        generatedNormals += node.generatedNormals;
        defaultLow += node.defaultRole;
        repaired += node.repairedNormals;
    }
    nodes.clear();
    const QJsonObject root = importSceneRoot(absolutePath, materials, meshes, objects, buffers);
    const qint64 t1 = timer.elapsed();

    const BufferReader reader = [buffersById](const QJsonObject& entry) {
        return buffersById->value(entry.value(QLatin1String("id")).toString());
    };
    Result result = readDocument(root, QString(), cancel, reader, 0);
    const qint64 total = timer.elapsed();
    result.info.insert(QStringLiteral("fileTimings"),
                       QJsonObject{{QStringLiteral("parseMs"), parseMs},
                                   {QStringLiteral("packMs"), t1 - parseMs},
                                   {QStringLiteral("admitMs"), total - t1},
                                   {QStringLiteral("totalMs"), total}});
    if (result.document) {
        result.document->path = path;
        result.document->settings.insert(QStringLiteral("showHigh"), true);
    }
    result.info.insert(QStringLiteral("generatedNormalMeshes"), generatedNormals);
    result.info.insert(QStringLiteral("repairedCornerNormals"), double(repaired));
    result.info.insert(QStringLiteral("defaultLowObjects"), defaultLow);
    return result;
}

} // namespace

unsigned importWorkerCount(const QString& variable, unsigned hardwareThreads)
{
    bool ok = false;
    const qlonglong value = variable.trimmed().toLongLong(&ok);
    if (ok && value >= 1)
        return unsigned(std::min<qlonglong>(value, kMaxWorkers));
    if (hardwareThreads < 3)
        return 1;
    return std::min(hardwareThreads - 2, kMaxWorkers);
}

unsigned importWorkerCount()
{
    return importWorkerCount(qEnvironmentVariable("TARVOX_BAKE_IMPORT_WORKERS"), std::thread::hardware_concurrency());
}

ImportParseTasks::ImportParseTasks(std::uint32_t workerCount)
    : freeSlots_(std::int32_t(std::max<std::uint32_t>(workerCount, 1)) - 1)
    , workerCount_(std::max<std::uint32_t>(workerCount, 1))
{
}

ImportParseTasks::~ImportParseTasks()
{
    for (std::uint32_t group = 0; group < 4; ++group)
        waitGroup(group);
}

void ImportParseTasks::configure(ufbx_load_opts& options)
{
    for (auto& list : futures_)
        list.reserve(workerCount_);
    freeSlots_.store(std::int32_t(workerCount_) - 1);
    if (workerCount_ > 1) {
        options.thread_opts.pool.run_fn = &ImportParseTasks::run;
        options.thread_opts.pool.wait_fn = &ImportParseTasks::wait;
        options.thread_opts.pool.user = this;
    }
}

void ImportParseTasks::run(void* user, ufbx_thread_pool_context context, std::uint32_t group, std::uint32_t start,
                           std::uint32_t count)
{
    auto* self = static_cast<ImportParseTasks*>(user);
    const auto runRange = [context](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t index = first; index < last; ++index)
            ufbx_thread_pool_run_task(context, index);
    };
    if (!self || group >= 4) {
        runRange(start, start + count);
        return;
    }
    const std::uint32_t chunk = std::max<std::uint32_t>(1, (count + self->workerCount_ - 1) / self->workerCount_);
    for (std::uint32_t offset = 0; offset < count; offset += chunk) {
        const std::uint32_t first = start + offset;
        const std::uint32_t last = start + std::min(count, offset + chunk);
        bool slot = false;
        std::int32_t free = self->freeSlots_.load();
        while (free > 0) {
            if (self->freeSlots_.compare_exchange_weak(free, free - 1)) {
                slot = true;
                break;
            }
        }
        if (!slot) {
            runRange(first, last);
            continue;
        }
        try {
            self->futures_[group].push_back(std::async(std::launch::async, [self, runRange, first, last]() {
                struct Release {
                    ImportParseTasks* pool;
                    ~Release() { pool->freeSlots_.fetch_add(1); }
                } release{self};
                runRange(first, last);
            }));
        } catch (...) {
            self->freeSlots_.fetch_add(1);
            runRange(first, last);
        }
    }
}

void ImportParseTasks::wait(void* user, ufbx_thread_pool_context, std::uint32_t group, std::uint32_t)
{
    auto* self = static_cast<ImportParseTasks*>(user);
    if (self && group < 4)
        self->waitGroup(group);
}

void ImportParseTasks::waitGroup(std::uint32_t group)
{
    for (std::future<void>& future : futures_[group])
        if (future.valid())
            future.wait();
    futures_[group].clear();
}

Result loadMeshFile(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel)
{
    const QString suffix = QFileInfo(path).fileName().section(u'.', -1).toLower();
    const bool hasSuffix = QFileInfo(path).fileName().contains(u'.');
    if (hasSuffix && (suffix == QLatin1String("gltf") || suffix == QLatin1String("glb")))
        return Gltf::load(path, cancel);
    try {
        return loadFbxOrObj(path, hasSuffix ? suffix : QString(), cancel);
    } catch (const std::exception& error) {
        return failure(QString::fromUtf8(error.what()));
    } catch (...) {
        return failure(QStringLiteral("Unknown error while loading the mesh file"));
    }
}

} // namespace Bake
