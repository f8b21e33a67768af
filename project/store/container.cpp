#include "project/store/container.h"
#include "project/store/page_buffers.h"
#include "project/store/page_store.h"
#include "project/store/sha256.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QtEndian>

#include <zstd.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace TarvoxProject {

static_assert(std::endian::native == std::endian::little, "the container stores little-endian machine words");

namespace {

constexpr qint64 writebackStride = 33554432; // 32 MiB
// A writer slot keeps buffers up to this size for the next block it holds (a page-sized block's
// input and compressed form); larger ones are freed once their block is written.
constexpr qsizetype keptSlotBytes = 40960;
constexpr char magic[8] = {'T', 'A', 'R', 'V', 'O', 'X', '\r', '\n'};
constexpr quint32 containerVersion = 1;

QString decimal(qint64 value)
{
    return QString::number(value);
}

// Qt reports a write that failed with ENOSPC as a resource error; a full quota (EDQUOT) comes back as
// a plain write error, so errno, still set by the failed call, is asked as well.
bool diskFull(const QFileDevice& file, int error)
{
    return file.error() == QFileDevice::ResourceError || error == ENOSPC || error == EDQUOT;
}

// A text string of the catalogue. The keys and fields of block entries are a few ASCII characters,
// read into `ascii` without allocating; any other text is kept as a QString.
struct CatalogText {
    static constexpr qsizetype capacity = 96;
    char ascii[capacity];
    qsizetype size = 0;
    bool isAscii = true;
    QString wide;

    bool operator==(QLatin1String name) const
    {
        return isAscii ? QLatin1String(ascii, size) == name : wide == name;
    }
    qsizetype length() const { return isAscii ? size : wide.size(); }
    // As QString::toLongLong on the text.
    qint64 toLongLong(bool* ok) const
    {
        return isAscii ? QByteArrayView(ascii, size).toLongLong(ok, 10) : wide.toLongLong(ok, 10);
    }
    QByteArray toLatin1() const { return isAscii ? QByteArray(ascii, size) : wide.toLatin1(); }
};

// Reads the text string the reader is at (the reader moves past it). False when the text is not
// valid UTF-8, which a value tree refuses as well; a damaged stream shows in the reader's error.
bool readCatalogText(QCborStreamReader& reader, CatalogText& text)
{
    text.size = 0;
    text.isAscii = true;
    text.wide.clear();
    for (;;) {
        const qsizetype chunk = reader.currentStringChunkSize();
        if (text.isAscii && chunk >= 0 && chunk <= CatalogText::capacity - text.size) {
            const auto result = reader.readStringChunk(text.ascii + text.size, CatalogText::capacity - text.size);
            if (result.status != QCborStreamReader::Ok)
                return true;
            const QByteArrayView bytes(text.ascii + text.size, result.data);
            if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
                text.size += result.data;
                continue;
            }
            // Each chunk of a text string is UTF-8 on its own: what decodes with replacements
            // does not encode back to the same bytes.
            const QString decoded = QString::fromUtf8(bytes);
            if (decoded.toUtf8() != bytes)
                return false;
            text.wide = QLatin1String(text.ascii, text.size) + decoded;
            text.isAscii = false;
            continue;
        }
        if (text.isAscii) {
            text.wide = QLatin1String(text.ascii, text.size);
            text.isAscii = false;
        }
        const auto result = reader.readString();
        if (result.status != QCborStreamReader::Ok)
            return true;
        text.wide += result.data;
    }
}

// A buffer of exactly `bytes` bytes (contents undefined); a page-sized one goes round during a load.
QByteArray sizedBuffer(qint64 bytes)
{
    if (bytes == PageBuffers::bufferBytes)
        return PageBuffers::take();
    return QByteArray(qsizetype(bytes), Qt::Uninitialized);
}

// Decompresses a zstd block's stored bytes into `into` (room for block.decoded bytes); false unless
// they decode to exactly that many bytes. The decoder never writes past that room; a frame whose
// header states another size, or none (the writer always states it), is refused before decoding.
bool decompressBlock(ZSTD_DCtx* context, const BlockPlace& block, const char* stored, char* into)
{
    if (ZSTD_getFrameContentSize(stored, std::size_t(block.stored)) != static_cast<unsigned long long>(block.decoded))
        return false;
    const std::size_t size =
        ZSTD_decompressDCtx(context, into, std::size_t(block.decoded), stored, std::size_t(block.stored));
    return !ZSTD_isError(size) && qint64(size) == block.decoded;
}

} // namespace

bool readAt(int descriptor, char* into, qint64 bytes, qint64 offset)
{
    qint64 got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(descriptor, into + got, std::size_t(bytes - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

int defaultBlockThreads()
{
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 7);
}

// A few threads that work on blocks held in a ring of slots. The owner fills a slot, submits it
// and later waits for it, always in sequence order, so results are used in the order a serial
// loop would use them. Destroying the workers drops the tasks not started and waits for the
// running ones, so the owner may throw at any point.
class BlockWorkers {
public:
    struct Slot {
        QByteArray input;          // a copy of the slice to compress, or a block's stored bytes
        QByteArray shared;         // instead of `input`: the caller's own bytes, shared (no copy)
        qsizetype offset = 0;      // where the block starts in `shared`
        QByteArray output;         // the compressed or the decoded bytes
        qsizetype size = 0;        // bytes of `input` in use
        std::size_t packed = 0;    // compressed size
        const char* error = nullptr;
        qint64 index = -1;         // the block the slot holds
        bool done = true;
    };
    // A task runs on a worker with the worker's own compressor (null when it could not be made):
    // contexts belong to the few threads, not to the many slots.
    using Run = std::function<void(Slot&, ZSTD_CCtx*)>;

    BlockWorkers(int threads, int depth) : slots_(std::size_t(depth))
    {
        threads_.reserve(std::size_t(threads));
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }

    ~BlockWorkers()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    BlockWorkers(const BlockWorkers&) = delete;
    BlockWorkers& operator=(const BlockWorkers&) = delete;

    qint64 depth() const { return qint64(slots_.size()); }
    Slot& slot(qint64 sequence) { return slots_[std::size_t(sequence % depth())]; }

    // The slot must be done (or never used); its fields belong to the worker until it is again.
    // A sleeping worker is woken only once two tasks wait (a waking is a system call, which a
    // caller handing out small blocks would otherwise pay for each); a task left waiting is
    // started by the workers already awake or when its slot is waited for.
    void submit(Slot& slot, Run task, bool wake = true)
    {
        bool notify = false;
        {
            std::lock_guard lock(mutex_);
            slot.done = false;
            queue_.push_back(Task{&slot, std::move(task)});
            notify = wake && sleeping_ > 0 && queue_.size() >= 2;
        }
        if (notify)
            wake_.notify_one();
    }

    // Starts the tasks submitted without waking a worker: one is woken, and wakes the next.
    void wakeOne()
    {
        std::lock_guard lock(mutex_);
        if (sleeping_ > 0 && !queue_.empty())
            wake_.notify_one();
    }

    bool isDone(const Slot& slot)
    {
        std::lock_guard lock(mutex_);
        return slot.done;
    }

    void wait(const Slot& slot)
    {
        std::unique_lock lock(mutex_);
        if (!slot.done && !queue_.empty() && sleeping_ > 0)
            wake_.notify_one();
        finished_.wait(lock, [&] { return slot.done; });
    }

private:
    void work()
    {
        const std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> compressor(ZSTD_createCCtx(), ZSTD_freeCCtx);
        std::unique_lock lock(mutex_);
        for (;;) {
            ++sleeping_;
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --sleeping_;
            if (stopping_)
                return;
            Task task = std::move(queue_.front());
            queue_.pop_front();
            // Each worker that finds more work wakes the next, so that whoever hands tasks out
            // wakes one worker (one system call) however many tasks it adds.
            if (!queue_.empty() && sleeping_ > 0)
                wake_.notify_one();
            lock.unlock();
            task.run(*task.slot, compressor.get());
            lock.lock();
            // The task set its results before this lock was taken, so a waiter sees them all.
            task.slot->done = true;
            finished_.notify_all();
        }
    }

    struct Task {
        Slot* slot;
        Run run;
    };

    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Task> queue_;
    std::vector<std::thread> threads_;
    int sleeping_ = 0; // workers waiting for a task
    bool stopping_ = false;
};

// Workers that read, decode and verify a reader's blocks ahead of their use. Each worker claims
// the next block itself, so the reading thread neither hands blocks out nor wakes anyone while the
// workers keep ahead: it takes a finished block by looking at its slot, and waits (waking idle
// workers) only for a block that is not finished. The window is bounded twice: at most `depth`
// blocks and at most `budget` decoded bytes (always at least one block) are claimed and not yet
// given back, besides one stored-bytes buffer per worker.
class BlockReadAhead {
public:
    // Reads block `index` into `decoded` (using `scratch` for its stored bytes); returns the
    // message a serial read gives, or nullptr. Called on the workers.
    using Decode = std::function<const char*(qint64 index, QByteArray& scratch, QByteArray& decoded, ZSTD_DCtx*)>;
    using SizeOf = std::function<qint64(qint64 index)>;

    BlockReadAhead(int threads, qint64 depth, qint64 budget, qint64 end, Decode decode, SizeOf sizeOf)
        : decode_(std::move(decode)), sizeOf_(std::move(sizeOf)), slots_(std::size_t(depth)), budget_(budget),
          end_(end)
    {
        threads_.reserve(std::size_t(threads));
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    }

    ~BlockReadAhead()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        claimable_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    BlockReadAhead(const BlockReadAhead&) = delete;
    BlockReadAhead& operator=(const BlockReadAhead&) = delete;

    // Whether block `index` is in the window (read ahead, or about to be).
    bool holds(qint64 index) const
    {
        const qint64 given = given_.load(std::memory_order_relaxed);
        // The block taken last may have been handed out: asked for again, it is read anew.
        return started_ && index >= given + (holding_ ? 1 : 0) && index < std::min(end_, given + depth());
    }

    // Drops the window and starts a new one at `index`.
    void restart(qint64 index)
    {
        std::unique_lock lock(mutex_);
        // A block being read keeps its slot until its worker is done with it.
        started_ = false;
        draining_ = true;
        settled_.wait(lock, [&] { return running_ == 0; });
        draining_ = false;
        for (Slot& slot : slots_) {
            slot.bytes = QByteArray();
            slot.error = nullptr;
            slot.ready.store(false, std::memory_order_relaxed);
        }
        given_ = index;
        next_ = index;
        inFlight_ = 0;
        holding_ = false;
        started_ = true;
        if (idle_ > 0)
            claimable_.notify_all();
    }

    // Block `index`, which the window holds, once it is read: its bytes in `bytes` (moved into
    // `owned` when given), valid until the next take, or the error of its read. The blocks before
    // it are given back.
    const char* take(qint64 index, QByteArrayView& bytes, QByteArray* owned)
    {
        const qint64 given = given_.load(std::memory_order_relaxed);
        if (holding_ && index == given + 1) {
            // The usual step: the block taken last (finished, and the reading thread's own) is
            // given back without the lock.
            release(slotOf(given));
            inFlight_ -= sizeOf_(given);
            given_ = index;
            if (idle_ > 0 && next_ < end_ && (next_ - index <= depth() / 2 || inFlight_ <= budget_ / 2)) {
                std::lock_guard lock(mutex_);
                claimable_.notify_all();
            }
        } else if (index != given) {
            std::unique_lock lock(mutex_);
            skipTo(index, lock);
        }
        holding_ = true;
        Slot& slot = slotOf(index);
        if (!slot.ready.load(std::memory_order_acquire)) {
            std::unique_lock lock(mutex_);
            if (idle_ > 0)
                claimable_.notify_all();
            waitFor(index, lock);
        }
        if (slot.error)
            return slot.error;
        if (owned) {
            *owned = std::move(slot.bytes);
            slot.bytes = QByteArray();
            bytes = QByteArrayView(*owned);
        } else {
            bytes = QByteArrayView(slot.bytes);
        }
        return nullptr;
    }

private:
    struct Slot {
        QByteArray bytes; // the decoded block
        const char* error = nullptr;
        std::atomic<bool> ready{false};
    };

    qint64 depth() const { return qint64(slots_.size()); }
    Slot& slotOf(qint64 index) { return slots_[std::size_t(index % depth())]; }

    static void release(Slot& slot)
    {
        slot.bytes = QByteArray();
        slot.error = nullptr;
        slot.ready.store(false, std::memory_order_relaxed);
    }

    void waitFor(qint64 index, std::unique_lock<std::mutex>& lock)
    {
        Slot& slot = slotOf(index);
        waitingFor_ = index;
        settled_.wait(lock, [&] { return slot.ready.load(std::memory_order_acquire); });
        waitingFor_ = -1;
    }

    // Gives back the blocks before `index`, waiting for those being read; the caller holds the lock.
    void skipTo(qint64 index, std::unique_lock<std::mutex>& lock)
    {
        for (qint64 block = given_; block < index; ++block) {
            if (block >= next_) {
                next_ = index; // not claimed: the workers skip them
                break;
            }
            if (!slotOf(block).ready.load(std::memory_order_acquire))
                waitFor(block, lock);
            release(slotOf(block));
            inFlight_ -= sizeOf_(block);
        }
        given_ = index;
        if (idle_ > 0)
            claimable_.notify_all();
    }

    bool claimable() const
    {
        const qint64 next = next_;
        const qint64 inFlight = inFlight_;
        return started_ && next < end_ && next < given_ + depth() && (inFlight == 0 || inFlight + sizeOf_(next) <= budget_);
    }

    void work()
    {
        QByteArray scratch;
        ZSTD_DCtx* decompressor = ZSTD_createDCtx();
        std::unique_lock lock(mutex_);
        for (;;) {
            // Counted idle before looking, so that a reading thread that gives blocks back
            // without the lock either sees this worker idle or is seen by it.
            ++idle_;
            claimable_.wait(lock, [&] { return stopping_ || claimable(); });
            --idle_;
            if (stopping_)
                break;
            const qint64 index = next_++;
            inFlight_ += sizeOf_(index);
            ++running_;
            lock.unlock();
            Slot& slot = slotOf(index);
            const char* error =
                decompressor ? decode_(index, scratch, slot.bytes, decompressor) : "Invalid compressed project block";
            slot.error = error;
            slot.ready.store(true, std::memory_order_release);
            lock.lock();
            --running_;
            if (waitingFor_ == index || (draining_ && running_ == 0))
                settled_.notify_all();
        }
        lock.unlock();
        ZSTD_freeDCtx(decompressor);
    }

    Decode decode_;
    SizeOf sizeOf_;
    std::vector<Slot> slots_;
    const qint64 budget_;
    const qint64 end_;
    std::mutex mutex_;
    std::condition_variable claimable_; // idle workers wait here
    std::condition_variable settled_;   // the reading thread waits here
    // Blocks [given_, next_) are claimed and not given back. The reading thread changes `given_`
    // (and lowers `inFlight_`) without the lock in the usual step, so these are atomic; the
    // workers change `next_` under the lock.
    std::atomic<qint64> given_{0};
    std::atomic<qint64> next_{0};
    std::atomic<qint64> inFlight_{0}; // decoded bytes of the claimed blocks
    std::atomic<int> idle_{0};
    qint64 waitingFor_ = -1;
    int running_ = 0;
    bool holding_ = false; // the reading thread holds block `given_`
    bool started_ = false;
    bool draining_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_; // last: started once everything they use is set up
};

void require(bool condition, const char* message)
{
    if (!condition)
        throw std::runtime_error(message);
}

void throwIfCanceled(const CancelFlag& cancel)
{
    require(!Retopo::isCanceled(cancel), "Project operation canceled");
}

qint64 parseLength(const QJsonValue& value, qint64 limit)
{
    bool ok = false;
    const qint64 result = value.toString().toLongLong(&ok, 10);
    require(ok && result >= 0 && result <= limit, "Invalid project length/offset");
    return result;
}

qint64 declaredLength(const QJsonObject& reference)
{
    bool ok = false;
    const qint64 length = reference.value(QStringLiteral("length")).toString().toLongLong(&ok, 10);
    return ok && length >= 0 && length <= maxResourceBytes ? length : -1;
}

qint64 declarableBytes(qint64 fileBytes)
{
    const qint64 bytes = std::max<qint64>(fileBytes, 0);
    // Past what one reader hands out (64 GiB), the product no longer matters.
    return std::max(loadFloorBytes, bytes > maxResourceBytes / loadRatio ? maxResourceBytes : bytes * loadRatio);
}

qint64 loadableBytes(qint64 available)
{
    constexpr qint64 minimumMargin = 536870912; // 512 MiB
    return std::max<qint64>(0, available - std::max(minimumMargin, available / 8));
}

void requireLoadable(qint64 held, qint64 fileBytes, qint64 available)
{
    // "751 bytes", "1.2 KB", "3.0 GB": units of 1024.
    const auto size = [](qint64 bytes) {
        static const char* const units[] = {"KB", "MB", "GB", "TB"};
        if (bytes < 1024)
            return QStringLiteral("%1 bytes").arg(bytes);
        double value = double(bytes) / 1024;
        int unit = 0;
        for (; value >= 1024 && unit < 3; ++unit)
            value /= 1024;
        return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
    };
    const QString declared = QStringLiteral("The project declares %1 of data, more than ").arg(size(held));
    if (held > declarableBytes(fileBytes))
        throw std::runtime_error((declared + QStringLiteral("a file of %1 can hold").arg(size(fileBytes))).toStdString());
    if (available >= 0 && held > loadableBytes(available))
        throw std::runtime_error(
            (declared + QStringLiteral("this machine can load (%1 available)").arg(size(loadableBytes(available))))
                .toStdString());
}

bool syncPath(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool installWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The staged bytes and their folder entry reach the disk before the name appears, so a power
    // loss cannot leave a name that points at an empty file.
    if (!syncPath(from) || !syncPath(QFileInfo(from).absolutePath()))
        return false;
    // POSIX rename replaces an existing target; RENAME_NOREPLACE refuses it atomically. Where the
    // file system does not offer that, a hard link refuses an existing name just the same.
    int renamed = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        if (::link(source.constData(), target.constData()) != 0)
            return false;
        ::unlink(source.constData());
        renamed = 0;
    }
    if (renamed != 0)
        return false;
    syncPath(QFileInfo(to).absolutePath());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writer

// The catalogue {version, root, blocks} as CBOR. The block entries are streamed straight from the
// compact list, with the keys in the order a JSON object keeps them (sorted), so the bytes are the
// same as converting the whole catalogue as one JSON object would give.
QByteArray Writer::catalogBytes(const QJsonObject& root) const
{
    QByteArray cbor;
    QCborStreamWriter out(&cbor);
    out.startMap(3);
    out.append(QLatin1String("blocks"));
    out.startArray(quint64(blocks_.size()));
    const auto decimalText = [&](qint64 value) { out.append(QLatin1String(QByteArray::number(value))); };
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (i % 4096 == 0)
            throwIfCanceled(cancel_);
        const BlockEntry& block = blocks_[i];
        out.startMap(5);
        out.append(QLatin1String("codec"));
        out.append(block.zstd ? QLatin1String("zstd") : QLatin1String("raw"));
        out.append(QLatin1String("decoded"));
        decimalText(block.decoded);
        out.append(QLatin1String("offset"));
        decimalText(block.offset);
        out.append(QLatin1String("sha256"));
        out.append(QLatin1String(block.digest.toHex()));
        out.append(QLatin1String("stored"));
        decimalText(block.stored);
        out.endMap();
    }
    out.endArray();
    out.append(QLatin1String("root"));
    QCborValue::fromJsonValue(root).toCbor(out);
    out.append(QLatin1String("version"));
    out.append(qint64(1));
    out.endMap();
    return cbor;
}

void Writer::requireWritten(bool written, const char* message) const
{
    if (written)
        return;
    const int error = errno;
    require(!diskFull(file_, error), diskFullMessage);
    require(false, message);
}

Writer::Writer(const QString& path, CancelFlag cancel, int threads) : file_(path), cancel_(std::move(cancel))
{
    file_.setDirectWriteFallback(false);
    require(file_.open(QIODevice::WriteOnly), "Cannot create project temporary file");
    const QByteArray placeholder(headerSize, '\0');
    errno = 0;
    requireWritten(file_.write(placeholder) == headerSize, "Cannot write project header");
    compressor_ = ZSTD_createCCtx();
    require(compressor_ != nullptr, "Project compression failed");
    // Many slots keep the workers and the writing thread busy across the caller's pauses (and
    // the scheduler's, on a busy machine) when blocks are page-sized; the byte budget keeps large
    // blocks to two per worker.
    if (threads > 0) {
        inFlightBudget_ = 2 * qint64(threads) * maxBlockDecoded;
        workers_ = std::make_unique<BlockWorkers>(threads, int(std::max<qint64>(2 * threads, writeAheadBlocks)));
        hashThreads_ = threads;
        writer_ = std::thread([this] { writeLoop(); });
    }
}

Writer::~Writer()
{
    if (writer_.joinable()) {
        {
            std::lock_guard lock(writeMutex_);
            stopWriting_ = true;
            abandoned_ = true;
            writeChanged_.notify_all();
        }
        writer_.join();
    }
    ZSTD_freeCCtx(compressor_);
    // An uncommitted QSaveFile removes its temporary file when destroyed.
}

QJsonObject Writer::writeBlob(QByteArrayView data)
{
    return writeSlices(data, nullptr);
}

QJsonObject Writer::writeSlices(QByteArrayView data, const QByteArray* owner)
{
    require(data.size() <= maxResourceBytes, "Project resource too large");
    QJsonArray indices;
    const qint64 slices = (qint64(data.size()) + maxBlockDecoded - 1) / maxBlockDecoded;
    const auto sliceAt = [&](qint64 i) {
        const qint64 position = i * maxBlockDecoded;
        return data.sliced(position, std::min<qint64>(maxBlockDecoded, data.size() - position));
    };
    // A large blob's slices are hashed on several threads first (their digests decide which are
    // stored); a small one's one by one.
    std::vector<QByteArray> digests;
    if (hashThreads_ > 0 && slices >= 4) {
        throwIfCanceled(cancel_);
        digests.resize(std::size_t(slices));
        std::atomic<qint64> next{0};
        std::atomic<bool> failed{false};
        const auto hash = [&] {
            try {
                for (qint64 i = next++; i < slices && !failed && !Retopo::isCanceled(cancel_); i = next++)
                    digests[std::size_t(i)] = sha256(sliceAt(i));
            } catch (...) {
                failed = true;
            }
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < std::min<qint64>(hashThreads_ + 1, slices); ++t)
            helpers.emplace_back(hash);
        hash();
        for (std::thread& helper : helpers)
            helper.join();
        if (failed)
            throw std::bad_alloc(); // the only way a digest fails
    }
    for (qint64 i = 0; i < slices; ++i) {
        throwIfCanceled(cancel_);
        const QByteArrayView slice = sliceAt(i);
        addSlice(slice, digests.empty() ? sha256(slice) : digests[std::size_t(i)], indices, owner);
    }
    QJsonObject reference;
    reference.insert(QStringLiteral("$blob"), indices);
    reference.insert(QStringLiteral("length"), decimal(data.size()));
    return reference;
}

QJsonObject Writer::writeBlob(QByteArrayView data, const QByteArray& knownDigest)
{
    return writeKnownBlob(data, knownDigest, nullptr);
}

QJsonObject Writer::writeBlob(const QByteArray& data, const QByteArray& knownDigest)
{
    return writeKnownBlob(data, knownDigest, &data);
}

QJsonObject Writer::writeKnownBlob(QByteArrayView data, const QByteArray& knownDigest, const QByteArray* owner)
{
    require(data.size() <= maxBlockDecoded && knownDigest.size() == 32, "Invalid known block digest");
    QJsonArray indices;
    if (!data.isEmpty()) {
        throwIfCanceled(cancel_);
        addSlice(data, knownDigest, indices, owner);
    }
    QJsonObject reference;
    reference.insert(QStringLiteral("$blob"), indices);
    reference.insert(QStringLiteral("length"), decimal(data.size()));
    return reference;
}

void Writer::addSlice(QByteArrayView slice, const QByteArray& digest, QJsonArray& indices, const QByteArray* owner)
{
    const auto known = blockByDigest_.constFind(digest);
    if (known != blockByDigest_.constEnd()) {
        indices.append(known.value());
        return;
    }
    // Indices follow the order blocks are first met, and blocks reach the file in index
    // order, so the layout does not depend on which worker finishes first.
    require(qint64(blocks_.size()) < maxBlocks, "Too many project blocks");
    const qint64 index = qint64(blocks_.size());
    blockByDigest_.insert(digest, index);
    blocks_.push_back(BlockEntry{0, 0, slice.size(), false, digest});
    indices.append(index);
    storeBlock(slice, owner);
}

qint64 Writer::appendBlock(QByteArrayView stored)
{
    const qint64 offset = file_.pos();
    errno = 0;
    requireWritten(file_.write(stored.data(), stored.size()) == stored.size(), "Project block write failed");
    // The commit's fsync would otherwise write the whole file back at once, after everything
    // else is done; starting write-back as the file grows lets the disk work while blocks are
    // compressed. Only a hint: the commit still syncs the file.
    const qint64 end = file_.pos();
    if (end - writebackFrom_ >= writebackStride) {
        errno = 0;
        requireWritten(file_.flush(), "Project block write failed");
        ::sync_file_range(file_.handle(), writebackFrom_, end - writebackFrom_, SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = end;
    }
    return offset;
}

void Writer::writeBlock(QByteArrayView stored, bool zstd)
{
    BlockEntry& entry = blocks_[std::size_t(written_)];
    entry.offset = appendBlock(stored);
    entry.stored = stored.size();
    entry.zstd = zstd;
    ++written_;
}

// The writing thread: each block, once compressed, goes to the file in index order.
void Writer::writeLoop()
{
    for (;;) {
        qint64 next = 0;
        {
            std::unique_lock lock(writeMutex_);
            writerWaiting_ = true;
            writeChanged_.wait(lock, [&] { return stopWriting_ || written_ < submitted_; });
            writerWaiting_ = false;
            if (abandoned_ || (stopWriting_ && written_ == submitted_))
                return;
            next = written_;
        }
        BlockWorkers::Slot& slot = workers_->slot(next);
        workers_->wait(slot);
        try {
            require(slot.error == nullptr, slot.error);
            const bool useZstd = qint64(slot.packed) < qint64(slot.size);
            const QByteArrayView stored = useZstd
                ? QByteArrayView(slot.output.constData(), qsizetype(slot.packed))
                : QByteArrayView(slot.shared.isNull() ? slot.input.constData() : slot.shared.constData() + slot.offset,
                                 slot.size);
            placed_.push_back(Placement{appendBlock(stored), stored.size(), useZstd});
        } catch (...) {
            std::lock_guard lock(writeMutex_);
            writeFailure_ = std::current_exception();
            writeChanged_.notify_all();
            return;
        }
        slot.shared = QByteArray();
        // Most slots hold page-sized blocks; a slot that held a large one gives its buffers back,
        // so that the ring of slots keeps at most a small buffer pair each.
        if (slot.output.size() > keptSlotBytes)
            slot.output = QByteArray();
        if (slot.input.size() > keptSlotBytes)
            slot.input = QByteArray();
        std::lock_guard lock(writeMutex_);
        writtenBytes_ += slot.size;
        ++written_;
        if (callerWaiting_)
            writeChanged_.notify_all();
    }
}

void Writer::storeBlock(QByteArrayView slice, const QByteArray* owner)
{
    const qint64 index = qint64(blocks_.size()) - 1;
    if (!workers_) {
        if (compressed_.isEmpty())
            compressed_.resize(qsizetype(ZSTD_compressBound(std::size_t(maxBlockDecoded))));
        const std::size_t packed = ZSTD_compressCCtx(compressor_, compressed_.data(), std::size_t(compressed_.size()),
                                                     slice.data(), std::size_t(slice.size()), compressionLevel);
        require(!ZSTD_isError(packed), "Project compression failed");
        const bool useZstd = qint64(packed) < slice.size();
        writeBlock(useZstd ? QByteArrayView(compressed_.constData(), qsizetype(packed)) : slice, useZstd);
        return;
    }

    // The slot of the block `depth` places back must be written before it is reused, and the
    // bytes handed out and not yet written stay within the budget (always at least one block).
    {
        std::unique_lock lock(writeMutex_);
        const auto room = [&] {
            return index - written_ < workers_->depth()
                   && (written_ == submitted_ || submittedBytes_ - writtenBytes_ + slice.size() <= inFlightBudget_);
        };
        if (!writeFailure_ && !room()) {
            if (writerWaiting_)
                writeChanged_.notify_all();
            callerWaiting_ = true;
            writeChanged_.wait(lock, [&] { return writeFailure_ || room(); });
            callerWaiting_ = false;
        }
        if (writeFailure_)
            std::rethrow_exception(writeFailure_);
    }
    BlockWorkers::Slot& slot = workers_->slot(index);
    // The caller may free the slice as soon as writeBlob returns, so the worker gets a copy (the
    // slot's buffers keep their capacity from block to block), or a share of the caller's array.
    if (owner) {
        slot.shared = *owner;
        slot.offset = qsizetype(slice.data() - owner->constData());
    } else {
        slot.shared = QByteArray();
        if (slot.input.size() < slice.size())
            slot.input.resize(slice.size());
        std::memcpy(slot.input.data(), slice.data(), std::size_t(slice.size()));
    }
    slot.size = slice.size();
    slot.index = index;
    slot.error = nullptr;
    workers_->submit(slot, [](BlockWorkers::Slot& work, ZSTD_CCtx* compressor) {
        const std::size_t bound = ZSTD_compressBound(std::size_t(work.size));
        if (std::size_t(work.output.size()) < bound)
            work.output.resize(qsizetype(bound));
        const char* source = work.shared.isNull() ? work.input.constData() : work.shared.constData() + work.offset;
        work.packed = compressor ? ZSTD_compressCCtx(compressor, work.output.data(), bound, source,
                                                     std::size_t(work.size), compressionLevel)
                                 : 0;
        if (!compressor || ZSTD_isError(work.packed))
            work.error = "Project compression failed";
    });
    // The writing thread is woken for a few blocks at once (or when this thread waits for it).
    std::lock_guard lock(writeMutex_);
    submitted_ = index + 1;
    submittedBytes_ += slice.size();
    if (writerWaiting_ && submitted_ - written_ >= 4)
        writeChanged_.notify_all();
}

void Writer::commit(const QJsonObject& root)
{
    throwIfCanceled(cancel_);
    if (writer_.joinable()) {
        // The writing thread finishes the blocks handed out and stops; the file is this thread's again.
        {
            std::lock_guard lock(writeMutex_);
            stopWriting_ = true;
            writeChanged_.notify_all();
        }
        writer_.join();
        if (writeFailure_)
            std::rethrow_exception(writeFailure_);
        for (std::size_t i = 0; i < placed_.size(); ++i) {
            blocks_[i].offset = placed_[i].offset;
            blocks_[i].stored = placed_[i].stored;
            blocks_[i].zstd = placed_[i].zstd;
        }
    }
    throwIfCanceled(cancel_);
    const qint64 catalogOffset = file_.pos();
    const QByteArray cbor = catalogBytes(root);
    require(cbor.size() <= maxCatalogBytes, "Project catalog too large");
    errno = 0;
    requireWritten(file_.write(cbor) == cbor.size(), "Project catalog write failed");

    QByteArray header(headerSize, '\0');
    char* out = header.data();
    std::memcpy(out, magic, 8);
    qToLittleEndian<quint32>(containerVersion, out + 8);
    qToLittleEndian<quint32>(quint32(headerSize), out + 12);
    qToLittleEndian<quint64>(quint64(catalogOffset), out + 16);
    qToLittleEndian<quint64>(quint64(cbor.size()), out + 24);
    const QByteArray digest = sha256(cbor);
    std::memcpy(out + 32, digest.constData(), 32);
    // The seek flushes the buffered tail of the file, so a full disk is often first noticed here.
    errno = 0;
    requireWritten(file_.seek(0) && file_.write(header) == headerSize, "Project header write failed");

    // A cancellation that arrives this late still leaves the previous file in place.
    throwIfCanceled(cancel_);
    const QString target = file_.fileName();
    errno = 0;
    requireWritten(file_.commit(), "Cannot commit project; previous file preserved");
    // The save file synced its bytes before the rename; this makes the rename itself durable.
    syncPath(QFileInfo(target).absolutePath());
}

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(const QString& path, CancelFlag cancel, int threads) : file_(path), cancel_(std::move(cancel))
{
    require(file_.open(QIODevice::ReadOnly), "Cannot open project");
    const QByteArray header = file_.read(headerSize);
    require(header.size() == headerSize && std::memcmp(header.constData(), magic, 8) == 0, "Not an Tarvox project");
    const char* in = header.constData();
    const quint32 version = qFromLittleEndian<quint32>(in + 8);
    const quint32 declaredHeaderSize = qFromLittleEndian<quint32>(in + 12);
    require(version == containerVersion && declaredHeaderSize == headerSize, "Unsupported Tarvox container version");

    const quint64 offset = qFromLittleEndian<quint64>(in + 16);
    const quint64 length = qFromLittleEndian<quint64>(in + 24);
    const quint64 fileSize = quint64(file_.size());
    fileSize_ = qint64(fileSize);
    require(offset >= quint64(headerSize) && offset <= fileSize && length <= quint64(maxCatalogBytes)
                && length == fileSize - offset,
            "Truncated project catalog");
    catalogOffset_ = qint64(offset);
    require(file_.seek(catalogOffset_), "Cannot seek project catalog");
    const QByteArray catalogBytes = file_.read(qint64(length));
    require(catalogBytes.size() == qsizetype(length) && sha256(catalogBytes) == QByteArrayView(in + 32, 32),
            "Project catalog checksum mismatch");

    // Exactly one CBOR item, which must be a map of the three catalogue keys (the first of each
    // counts; other keys are skipped). Only the root is turned into a value tree and then JSON:
    // the block list (an entry per block, tens of thousands in a project with layer pages) is
    // read entry by entry from the stream, with what its JSON form would give. A damaged entry is
    // reported only once the whole catalogue has proved to be well-formed CBOR of the right shape.
    QCborStreamReader cbor(catalogBytes);
    QCborValue catalogVersion;
    QCborValue rootValue;
    bool blocksSeen = false, blocksArray = false;
    qint64 blockCount = 0;
    const char* entryError = nullptr;
    bool validText = true;
    qint64 running = headerSize;
    const auto blockEntry = [&] {
        if (blockCount % 4096 == 0)
            throwIfCanceled(cancel_);
        ++blockCount;
        if (!cbor.isMap()) {
            entryError = entryError ? entryError : "Invalid project block";
            cbor.next();
            return;
        }
        // An entry's fields, as QCborMap::value(key).toString() gives them (the first of equal keys).
        enum { Offset, Stored, Decoded, Codec, Sha256, FieldCount };
        static const QLatin1String names[FieldCount] = {QLatin1String("offset"), QLatin1String("stored"),
                                                         QLatin1String("decoded"), QLatin1String("codec"),
                                                         QLatin1String("sha256")};
        CatalogText text[FieldCount];
        CatalogText key;
        bool isString[FieldCount] = {}, seen[FieldCount] = {};
        cbor.enterContainer();
        while (cbor.lastError() == QCborError::NoError && cbor.hasNext()) {
            int field = FieldCount;
            if (cbor.isString()) {
                validText = readCatalogText(cbor, key) && validText;
                for (int i = 0; i < FieldCount; ++i)
                    if (key == names[i])
                        field = i;
            } else {
                cbor.next();
            }
            if (cbor.lastError() != QCborError::NoError || !cbor.hasNext())
                break;
            if (field < FieldCount && !seen[field] && cbor.isString()) {
                validText = readCatalogText(cbor, text[field]) && validText;
                isString[field] = true;
            } else {
                cbor.next();
            }
            if (field < FieldCount)
                seen[field] = true;
        }
        if (cbor.lastError() == QCborError::NoError)
            cbor.leaveContainer();
        if (entryError || blockCount > maxBlocks)
            return;
        const auto length = [&](int field, qint64 limit, qint64& value) {
            bool ok = false;
            value = isString[field] ? text[field].toLongLong(&ok) : 0;
            if (!(ok && value >= 0 && value <= limit))
                entryError = "Invalid project length/offset";
            return entryError == nullptr;
        };
        Block block;
        if (!length(Offset, catalogOffset_, block.offset) || !length(Stored, maxBlockStored, block.stored)
            || !length(Decoded, maxBlockDecoded, block.decoded))
            return;
        if (!(block.offset == running && block.stored >= 1 && block.decoded >= 1
              && block.stored <= catalogOffset_ - block.offset)) {
            entryError = "Invalid project block bounds";
            return;
        }
        block.zstd = isString[Codec] && text[Codec] == QLatin1String("zstd");
        if (!block.zstd && !(isString[Codec] && text[Codec] == QLatin1String("raw"))) {
            entryError = "Unsupported block codec";
            return;
        }
        if (!isString[Sha256] || text[Sha256].length() != 64) {
            entryError = "Invalid block checksum";
            return;
        }
        block.sha256Valid = text[Sha256].isAscii;
        for (int i = 0; i < 64 && block.sha256Valid; ++i) {
            const char c = text[Sha256].ascii[i];
            const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            block.sha256Valid = nibble >= 0;
            block.sha256[std::size_t(i / 2)] = (unsigned char)(i % 2 ? block.sha256[std::size_t(i / 2)] | nibble : nibble << 4);
        }
        if (!block.zstd && block.stored != block.decoded) {
            entryError = "Invalid raw block size";
            return;
        }
        running = block.offset + block.stored;
        entries_.push_back(std::move(block));
    };

    const bool isMap = cbor.isMap();
    if (isMap && cbor.enterContainer()) {
        bool rootSeen = false, versionSeen = false;
        CatalogText key;
        while (cbor.lastError() == QCborError::NoError && cbor.hasNext()) {
            key.size = 0;
            key.isAscii = true;
            if (cbor.isString())
                validText = readCatalogText(cbor, key) && validText;
            else
                cbor.next();
            if (cbor.lastError() != QCborError::NoError || !cbor.hasNext())
                break;
            if (key == QLatin1String("blocks") && !blocksSeen) {
                blocksSeen = true;
                blocksArray = cbor.isArray();
                if (blocksArray && cbor.enterContainer()) {
                    while (cbor.lastError() == QCborError::NoError && cbor.hasNext())
                        blockEntry();
                    if (cbor.lastError() == QCborError::NoError)
                        cbor.leaveContainer();
                } else if (!blocksArray) {
                    cbor.next();
                }
            } else if (key == QLatin1String("root") && !rootSeen) {
                rootSeen = true;
                rootValue = QCborValue::fromCbor(cbor);
            } else if (key == QLatin1String("version") && !versionSeen) {
                versionSeen = true;
                catalogVersion = QCborValue::fromCbor(cbor);
            } else {
                cbor.next();
            }
        }
        if (cbor.lastError() == QCborError::NoError)
            cbor.leaveContainer();
    } else {
        cbor.next();
    }
    require(cbor.lastError() == QCborError::NoError && cbor.currentOffset() == catalogBytes.size() && isMap
                && validText,
            "Invalid project catalog");
    const bool versionOne = catalogVersion.isDouble() ? catalogVersion.toDouble() == 1.0
                                                      : catalogVersion.isInteger() && catalogVersion.toInteger() == 1;
    require(versionOne && rootValue.isMap() && blocksArray, "Invalid project catalog");
    require(blockCount <= maxBlocks, "Too many project blocks");
    require(entryError == nullptr, entryError);
    root_ = rootValue.toMap().toJsonObject();
    catalog_ = catalogBytes;
    require(running == catalogOffset_, "Invalid project data extent");

    decompressor_ = ZSTD_createDCtx();
    require(decompressor_ != nullptr, "Invalid compressed project block");
    threads_ = std::max(threads, 0);
    if (threads > 0) {
        const int descriptor = file_.handle();
        ahead_ = std::make_unique<BlockReadAhead>(
            threads, readAheadBlocks, 2 * qint64(threads) * maxBlockDecoded, qint64(entries_.size()),
            [this, descriptor](qint64 index, QByteArray& scratch, QByteArray& decoded, ZSTD_DCtx* decompressor) {
                return readAheadBlock(entries_[std::size_t(index)], descriptor, scratch, decoded, decompressor);
            },
            [this](qint64 index) { return entries_[std::size_t(index)].decoded; });
    }
}

QJsonArray Reader::blocks() const
{
    return QCborValue::fromCbor(catalog_).toMap().value(QLatin1String("blocks")).toArray().toJsonArray();
}

Reader::~Reader()
{
    ZSTD_freeDCtx(decompressor_);
}

std::vector<qint64> Reader::blockIndices(const QJsonObject& reference)
{
    const QJsonValue list = reference.value(QStringLiteral("$blob"));
    require(list.isArray(), "Invalid blob reference");
    const qint64 length = parseLength(reference.value(QStringLiteral("length")), maxResourceBytes);
    // Counted before any block is read, so that a hostile catalogue cannot expand past the budget;
    // a read that fails later still counts.
    require(decodedBudget_ - decodedTotal_ >= length, "Project decoded data budget exceeded");
    decodedTotal_ += length;

    const QJsonArray array = list.toArray();
    std::vector<qint64> indices;
    indices.reserve(std::size_t(array.size()));
    qint64 sum = 0;
    for (const QJsonValue& value : array) {
        const double number = value.toDouble(-1.0);
        const bool integral = value.isDouble() && double(value.toInt(-1)) == number;
        require(integral && number >= 0 && number < double(entries_.size()), "Unknown project block");
        const qint64 index = qint64(number);
        sum += entries_[std::size_t(index)].decoded;
        require(sum <= length, "Blob size mismatch");
        indices.push_back(index);
    }
    require(sum == length, "Blob size mismatch");
    return indices;
}

// The block's decoded bytes: a view into `stored` for a raw block, into `decoded` for a zstd one.
// Both buffers are reused from block to block, so a blob read allocates them once.
QByteArrayView Reader::decodeBlock(qint64 index, QByteArray& stored, QByteArray& decoded, QByteArray* owned)
{
    throwIfCanceled(cancel_);
    if (ahead_) {
        // Blocks asked for in file order are read ahead; any other block (one shared by several
        // blobs, say) is read here without disturbing the window.
        const bool sequential = index == lastIndex_ + 1;
        lastIndex_ = index;
        if (ahead_->holds(index) || sequential) {
            if (!ahead_->holds(index))
                ahead_->restart(index);
            QByteArrayView bytes;
            const char* error = ahead_->take(index, bytes, owned);
            require(error == nullptr, error);
            return bytes;
        }
    }
    const Block& block = entries_[std::size_t(index)];
    require(file_.seek(block.offset), "Project seek failed");
    if (stored.size() < block.stored)
        stored = QByteArray(qsizetype(block.stored), Qt::Uninitialized);
    require(file_.read(stored.data(), block.stored) == block.stored, "Truncated project block");
    QByteArrayView bytes(stored.constData(), qsizetype(block.stored));
    if (block.zstd) {
        if (decoded.size() < block.decoded)
            decoded = QByteArray(qsizetype(block.decoded), Qt::Uninitialized);
        require(decompressBlock(decompressor_, block, stored.constData(), decoded.data()),
                "Invalid compressed project block");
        bytes = QByteArrayView(decoded.constData(), qsizetype(block.decoded));
    }
    require(block.matches(sha256(bytes)), "Project block checksum mismatch");
    return bytes;
}

// Reads, decodes and checks one block on a read-ahead worker; returns the message a serial read
// gives, or nullptr. Positioned reads leave the reader's own file position alone.
const char* Reader::readAheadBlock(const Block& block, int descriptor, QByteArray& scratch, QByteArray& decoded,
                                   ZSTD_DCtx_s* decompressor, bool keepBuffer)
{
    // A raw block is read straight into the buffer handed out; a compressed one into the worker's
    // scratch buffer, which keeps its size from block to block.
    const auto bufferFor = [keepBuffer](QByteArray& buffer, qint64 bytes) {
        if (!keepBuffer)
            buffer = sizedBuffer(bytes);
        else if (buffer.size() < bytes)
            buffer = QByteArray(qsizetype(bytes), Qt::Uninitialized);
    };
    QByteArray& stored = block.zstd ? scratch : decoded;
    if (!block.zstd)
        bufferFor(decoded, block.stored);
    else if (stored.size() < block.stored)
        stored = QByteArray(qsizetype(block.stored), Qt::Uninitialized);
    if (!readAt(descriptor, stored.data(), block.stored, block.offset))
        return "Truncated project block";
    if (block.zstd) {
        // Allocated to size unless kept: a one-block blob is handed out in this very buffer (a
        // page the page store keeps), which should hold no room to spare.
        bufferFor(decoded, block.decoded);
        if (!decompressBlock(decompressor, block, stored.constData(), decoded.data()))
            return "Invalid compressed project block";
    }
    if (!block.matches(sha256(QByteArrayView(decoded.constData(), qsizetype(block.decoded)))))
        return "Project block checksum mismatch";
    return nullptr;
}

QByteArray Reader::readBlob(const QJsonObject& reference)
{
    QByteArray digest;
    return readBlob(reference, digest);
}

QByteArray Reader::readBlob(const QJsonObject& reference, QByteArray& digest)
{
    qint64 block = -1;
    return readBlob(reference, digest, block);
}

namespace {

// An opened container's blocks by index (see Reader::blockSource).
class BlockSource final : public Paint::PageSource {
public:
    BlockSource(int descriptor, std::vector<BlockPlace> blocks) : descriptor_(descriptor), blocks_(std::move(blocks)) {}
    ~BlockSource() override { ::close(descriptor_); }
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;

    QByteArray read(std::int64_t key) const override
    {
        if (key < 0 || std::size_t(key) >= blocks_.size())
            return QByteArray();
        const BlockPlace& block = blocks_[std::size_t(key)];
        QByteArray stored(qsizetype(block.stored), Qt::Uninitialized);
        if (!readAt(descriptor_, stored.data(), block.stored, block.offset))
            return QByteArray();
        if (!block.zstd)
            return stored;
        struct Context {
            ZSTD_DCtx* context = ZSTD_createDCtx();
            ~Context() { ZSTD_freeDCtx(context); }
        };
        thread_local Context decompressor;
        if (!decompressor.context)
            return QByteArray();
        QByteArray decoded(qsizetype(block.decoded), Qt::Uninitialized);
        if (!decompressBlock(decompressor.context, block, stored.constData(), decoded.data()))
            return QByteArray();
        return decoded;
    }

private:
    const int descriptor_;
    const std::vector<BlockPlace> blocks_;
};

} // namespace

std::shared_ptr<const Paint::PageSource> Reader::blockSource()
{
    if (blockSource_)
        return blockSource_;
    const int descriptor = ::fcntl(file_.handle(), F_DUPFD_CLOEXEC, 0);
    require(descriptor >= 0, "Cannot open project");
    std::vector<BlockPlace> places;
    try {
        places.reserve(entries_.size());
        for (const Block& block : entries_)
            places.push_back(block);
        blockSource_ = std::make_shared<const BlockSource>(descriptor, std::move(places));
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    return blockSource_;
}

QByteArray Reader::readBlob(const QJsonObject& reference, QByteArray& digest, qint64& block)
{
    digest.clear();
    block = -1;
    const std::vector<qint64> indices = blockIndices(reference);
    qint64 total = 0;
    for (qint64 index : indices)
        total += entries_[std::size_t(index)].decoded;
    QByteArray stored;
    QByteArray decoded;
    if (indices.size() == 1) {
        // A one-block blob (a layer page, say) is handed out in the buffer it was decoded into.
        QByteArray owned;
        const QByteArrayView bytes = decodeBlock(indices.front(), stored, decoded, &owned);
        QByteArray result;
        if (!owned.isNull())
            result = std::move(owned);
        else if (bytes.data() == decoded.constData())
            result = std::move(decoded);
        else if (bytes.data() == stored.constData())
            result = std::move(stored);
        else
            result = bytes.toByteArray();
        result.truncate(bytes.size());
        digest = entries_[std::size_t(indices.front())].digest();
        block = indices.front();
        return result;
    }
    QByteArray result(qsizetype(total), Qt::Uninitialized);
    qint64 position = 0;
    for (qint64 index : indices) {
        const QByteArrayView bytes = decodeBlock(index, stored, decoded);
        std::memcpy(result.data() + position, bytes.data(), std::size_t(bytes.size()));
        position += bytes.size();
    }
    // Every block decoded above matched its catalogue checksum (lowercase hex, else no match),
    // so a one-block blob's digest is known without hashing its bytes again.
    if (indices.size() == 1)
        digest = entries_[std::size_t(indices.front())].digest();
    return result;
}

void Reader::streamBlob(const QJsonObject& reference, const std::function<void(QByteArrayView)>& consumer)
{
    const std::vector<qint64> indices = blockIndices(reference);
    QByteArray stored;
    QByteArray decoded;
    for (qint64 index : indices)
        consumer(decodeBlock(index, stored, decoded));
}

std::vector<qint64> Reader::blockSizes(const QJsonObject& reference) const
{
    std::vector<qint64> sizes;
    const QJsonValue list = reference.value(QLatin1String("$blob"));
    if (!list.isArray())
        return sizes;
    const QJsonArray array = list.toArray();
    sizes.reserve(std::size_t(array.size()));
    for (const QJsonValue& value : array) {
        const double number = value.toDouble(-1.0);
        if (!value.isDouble() || double(value.toInt(-1)) != number || number < 0 || number >= double(entries_.size()))
            return {};
        sizes.push_back(entries_[std::size_t(number)].decoded);
    }
    return sizes;
}

void Reader::consumeBlob(const QJsonObject& reference, const BlockConsumer& consumer)
{
    const std::vector<qint64> indices = blockIndices(reference);
    std::vector<qint64> offsets(indices.size());
    qint64 offset = 0;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        offsets[k] = offset;
        offset += entries_[std::size_t(indices[k])].decoded;
    }
    QByteArray stored;
    QByteArray decoded;
    if (threads_ == 0 || indices.size() < 2) {
        for (std::size_t k = 0; k < indices.size(); ++k)
            consumer(offsets[k], decodeBlock(indices[k], stored, decoded));
        return;
    }
    // The window reads on past the blob (a layer's pages after a mesh, say) while the workers
    // below take the blob itself.
    lastIndex_ = indices.back();
    if (ahead_)
        ahead_->restart(lastIndex_ + 1);

    const int descriptor = file_.handle();
    const std::size_t count = indices.size();
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{1};
    std::atomic<std::size_t> firstFailed{count}; // no block after it need be handed out
    std::mutex mutex;
    std::condition_variable headChanged;
    bool headDone = false; // the first block was consumed (guarded by `mutex`)
    bool headFailed = false;
    const auto work = [&] {
        QByteArray scratch;
        QByteArray buffer;
        ZSTD_DCtx* decompressor = ZSTD_createDCtx();
        bool waited = false;
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= count || k > firstFailed.load())
                break;
            try {
                throwIfCanceled(cancel_);
                require(decompressor != nullptr, "Invalid compressed project block");
                const Block& block = entries_[std::size_t(indices[k])];
                const char* error = readAheadBlock(block, descriptor, scratch, buffer, decompressor, true);
                require(error == nullptr, error);
                if (!waited) {
                    std::unique_lock lock(mutex);
                    headChanged.wait(lock, [&] { return headDone; });
                    waited = true;
                    if (headFailed)
                        break;
                }
                consumer(offsets[k], QByteArrayView(buffer.constData(), qsizetype(block.decoded)));
            } catch (...) {
                failures[k] = std::current_exception();
                std::size_t seen = firstFailed.load();
                while (k < seen && !firstFailed.compare_exchange_weak(seen, k)) {
                }
            }
        }
        ZSTD_freeDCtx(decompressor);
    };
    std::vector<std::thread> workers;
    const std::size_t threads = std::min<std::size_t>(std::size_t(threads_), count - 1);
    workers.reserve(threads);
    const auto finish = [&](bool failed) {
        {
            std::lock_guard lock(mutex);
            headDone = true;
            headFailed = failed;
        }
        headChanged.notify_all();
        for (std::thread& worker : workers)
            worker.join();
    };
    try {
        for (std::size_t i = 0; i < threads; ++i)
            workers.emplace_back(work);
        // The first block on this thread: what it sets up (the arrays the others fill, say) is
        // in place before any other block is handed out.
        const Block& head = entries_[std::size_t(indices.front())];
        throwIfCanceled(cancel_);
        const char* error = readAheadBlock(head, descriptor, stored, decoded, decompressor_, true);
        require(error == nullptr, error);
        consumer(0, QByteArrayView(decoded.constData(), qsizetype(head.decoded)));
    } catch (...) {
        finish(true);
        throw;
    }
    finish(false);
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace TarvoxProject
