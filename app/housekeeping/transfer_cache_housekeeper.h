#pragma once

// The transfer-cache housekeeping of a running program: passes of the pruning run on a thread of their
// own, in slices, and their outcome comes back to the owner's thread.

#include "app/housekeeping/transfer_cache.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace QtUi {

class TransferCacheHousekeeper : public QObject {
    Q_OBJECT

public:
    // How a pass is spread: entries visited per slice and the rest between slices, which leaves the disk
    // to the rest of the program while a large cache is walked.
    struct Pace {
        qint64 entriesPerSlice = 4096;
        std::chrono::milliseconds pause{20};
    };

    explicit TransferCacheHousekeeper(Pace pace, QObject *parent = nullptr);
    explicit TransferCacheHousekeeper(QObject *parent = nullptr);
    // Stops a pass under way at its next entry (a folder being removed is finished first) and waits for it.
    ~TransferCacheHousekeeper() override;

    // Starts a pass (pruneTransferCache(false, false)) on the housekeeping thread and returns at once;
    // does nothing while a pass is under way.
    void sweep();
    // From a call of sweep until its pass has ended.
    bool isSweeping() const;

signals:
    // The outcome of a completed pass, on the owner's thread.
    void swept(const QtUi::PruneResult &result);

private:
    void run();

    const Pace pace_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;   // a pass is asked for or under way
    std::atomic_bool stop_{false};
    std::thread thread_;       // started by the first sweep
};

} // namespace QtUi
