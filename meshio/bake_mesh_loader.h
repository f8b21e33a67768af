#pragma once

// The Bake lab's mesh loader: FBX and OBJ through ufbx with parallel parsing and node conversion,
// glTF and GLB through the glTF scene loader; the scene becomes a Bake document.

#include "bake/model/result.h"

#include "ufbx.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace Bake {

// Opens a mesh file as a Bake scene. Never throws: a failure is an empty document and its message.
Result loadMeshFile(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel);

// Workers of both fan-outs: TARVOX_BAKE_IMPORT_WORKERS when it is 1 or more (at most 8), else the
// hardware threads less two, at least 1 and at most 8.
unsigned importWorkerCount();
// The rule above for a given variable text and hardware thread count.
unsigned importWorkerCount(const QString& variable, unsigned hardwareThreads);

// The thread pool that ufbx parses with: at most workerCount - 1 tasks at once, each on a thread of
// its own; a batch part that finds no free slot runs on the calling thread.
class ImportParseTasks {
public:
    explicit ImportParseTasks(std::uint32_t workerCount);
    ImportParseTasks(const ImportParseTasks&) = delete;
    ImportParseTasks& operator=(const ImportParseTasks&) = delete;
    ~ImportParseTasks();

    // Installs the pool into the load options when there is more than one worker.
    void configure(ufbx_load_opts& options);

    static void run(void* user, ufbx_thread_pool_context context, std::uint32_t group, std::uint32_t start,
                    std::uint32_t count);
    static void wait(void* user, ufbx_thread_pool_context context, std::uint32_t group, std::uint32_t maxIndex);

private:
    void waitGroup(std::uint32_t group);

    std::vector<std::future<void>> futures_[4];
    std::atomic<std::int32_t> freeSlots_;
    std::uint32_t workerCount_;
};

} // namespace Bake
