#include "project/store/page_buffers.h"

#include <mutex>
#include <vector>

namespace TarvoxProject {

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<QByteArray> buffers;
    int uses = 0;
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

} // namespace

QByteArray PageBuffers::take()
{
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        if (!p.buffers.empty()) {
            QByteArray buffer = std::move(p.buffers.back());
            p.buffers.pop_back();
            return buffer;
        }
    }
    return QByteArray(bufferBytes, Qt::Uninitialized);
}

void PageBuffers::give(QByteArray&& buffer)
{
    QByteArray taken = std::move(buffer);
    buffer = QByteArray();
    // A shared array (a page a snapshot still holds) or one of another size is only dropped.
    if (taken.size() != bufferBytes || !taken.isDetached() || taken.capacity() != bufferBytes)
        return;
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.uses > 0 && qsizetype(p.buffers.size()) < maxKept)
        p.buffers.push_back(std::move(taken));
}

qsizetype PageBuffers::kept()
{
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return qsizetype(p.buffers.size());
}

PageBuffers::Use::Use()
{
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    ++p.uses;
}

PageBuffers::Use::~Use()
{
    Pool& p = pool();
    std::vector<QByteArray> freed;
    {
        std::lock_guard lock(p.mutex);
        if (--p.uses == 0)
            freed.swap(p.buffers);
    }
}

} // namespace TarvoxProject
