#include "app/housekeeping/transfer_cache_housekeeper.h"

#include <QMetaObject>

#include <sys/resource.h>
#include <unistd.h>

namespace QtUi {

TransferCacheHousekeeper::TransferCacheHousekeeper(Pace pace, QObject *parent)
    : QObject(parent)
    , pace_(pace)
{
}

TransferCacheHousekeeper::TransferCacheHousekeeper(QObject *parent)
    : TransferCacheHousekeeper(Pace{}, parent)
{
}

TransferCacheHousekeeper::~TransferCacheHousekeeper()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TransferCacheHousekeeper::sweep()
{
    {
        std::lock_guard lock(mutex_);
        if (requested_)
            return;
        requested_ = true;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

bool TransferCacheHousekeeper::isSweeping() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

void TransferCacheHousekeeper::run()
{
    // Housekeeping yields the processor to everything else the program does.
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || requested_; });
        if (stop_)
            return;
        lock.unlock();
        TransferCacheSweep pass(false, false);
        while (!pass.step(pace_.entriesPerSlice, &stop_) && !stop_) {
            lock.lock();
            wake_.wait_for(lock, pace_.pause, [this] { return bool(stop_); });
            lock.unlock();
        }
        lock.lock();
        requested_ = false;
        if (stop_)
            return;
        // A call still queued when the object goes is dropped with it (this thread has ended by then).
        QMetaObject::invokeMethod(
            this, [this, result = pass.result()] { emit swept(result); }, Qt::QueuedConnection);
    }
}

} // namespace QtUi
