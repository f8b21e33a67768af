// The whole project reader over arbitrary container bytes (digests recomputed, see project_file.h),
// with deferred sources restored into a scratch cache that is emptied after every input.

#include "project/project_document.h"
#include "project/scene_objects.h"

#include "project_file.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString cache = fuzzScratchFolder() + QStringLiteral("/cache");
    TarvoxProject::transferCacheHooks().cacheRoot = [cache] { return cache; };
    readFuzzProject(data, size, [](const QString& path) { TarvoxProject::load(path, nullptr); });
    QDir(cache).removeRecursively();
    return 0;
}
