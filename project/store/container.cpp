#include "project/store/container.h"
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

// Whether a read-ahead buffer holds `bytes` without much room to spare. A block's buffer may be
// handed out whole (a page the page store keeps), so the workers allocate buffers to size (a
// resize would leave room to grow) and replace one that a larger block left behind.
bool fits(const QByteArray& buffer, qint64 bytes)
{
    return buffer.size() >= bytes && buffer.capacity() - bytes <= bytes / 8;
}

} // namespace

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
        QByteArray output;         // the compressed or the decoded bytes
        qsizetype size = 0;        // bytes of `input` in use
        std::size_t packed = 0;    // compressed size
        const char* error = nullptr;
        qint64 index = -1;         // the block the slot holds
        bool done = true;
        ZSTD_CCtx* compressor = nullptr;
        ZSTD_DCtx* decompressor = nullptr;
        ~Slot()
        {
            ZSTD_freeCCtx(compressor);
            ZSTD_freeDCtx(decompressor);
        }
    };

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
    void submit(Slot& slot, std::function<void(Slot&)> task, bool wake = true)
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
            task.run(*task.slot);
            lock.lock();
            // The task set its results before this lock was taken, so a waiter sees them all.
            task.slot->done = true;
            finished_.notify_all();
        }
    }

    struct Task {
        Slot* slot;
        std::function<void(Slot&)> run;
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
    // Two slots per worker keep every worker busy while the caller's thread hashes the next
    // slices and writes finished blocks.
    if (threads > 0) {
        workers_ = std::make_unique<BlockWorkers>(threads, 2 * threads);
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
        addSlice(slice, digests.empty() ? sha256(slice) : digests[std::size_t(i)], indices);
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
                : QByteArrayView(slot.shared.isNull() ? slot.input.constData() : slot.shared.constData(), slot.size);
            placed_.push_back(Placement{appendBlock(stored), stored.size(), useZstd});
        } catch (...) {
            std::lock_guard lock(writeMutex_);
            writeFailure_ = std::current_exception();
            writeChanged_.notify_all();
            return;
        }
        slot.shared = QByteArray();
        std::lock_guard lock(writeMutex_);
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

    // The slot of the block `depth` places back must be written before it is reused.
    {
        std::unique_lock lock(writeMutex_);
        if (!writeFailure_ && index - written_ >= workers_->depth()) {
            if (writerWaiting_)
                writeChanged_.notify_all();
            callerWaiting_ = true;
            writeChanged_.wait(lock, [&] { return writeFailure_ || index - written_ < workers_->depth(); });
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
    } else {
        slot.shared = QByteArray();
        if (slot.input.size() < slice.size())
            slot.input.resize(slice.size());
        std::memcpy(slot.input.data(), slice.data(), std::size_t(slice.size()));
    }
    slot.size = slice.size();
    slot.index = index;
    slot.error = nullptr;
    workers_->submit(slot, [](BlockWorkers::Slot& work) {
        if (!work.compressor)
            work.compressor = ZSTD_createCCtx();
        const std::size_t bound = ZSTD_compressBound(std::size_t(work.size));
        if (std::size_t(work.output.size()) < bound)
            work.output.resize(qsizetype(bound));
        const char* source = work.shared.isNull() ? work.input.constData() : work.shared.constData();
        work.packed = work.compressor ? ZSTD_compressCCtx(work.compressor, work.output.data(), bound, source,
                                                          std::size_t(work.size), compressionLevel)
                                      : 0;
        if (!work.compressor || ZSTD_isError(work.packed))
            work.error = "Project compression failed";
    });
    // The writing thread is woken for a few blocks at once (or when this thread waits for it).
    std::lock_guard lock(writeMutex_);
    submitted_ = index + 1;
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
    require(offset >= quint64(headerSize) && offset <= fileSize && length <= quint64(maxCatalogBytes)
                && length == fileSize - offset,
            "Truncated project catalog");
    catalogOffset_ = qint64(offset);
    require(file_.seek(catalogOffset_), "Cannot seek project catalog");
    const QByteArray catalogBytes = file_.read(qint64(length));
    require(catalogBytes.size() == qsizetype(length) && sha256(catalogBytes) == QByteArrayView(in + 32, 32),
            "Project catalog checksum mismatch");

    // Exactly one CBOR item, which must be a map of the three catalogue keys.
    QCborStreamReader cborReader(catalogBytes);
    const QCborValue item = QCborValue::fromCbor(cborReader);
    require(cborReader.lastError() == QCborError::NoError && cborReader.currentOffset() == catalogBytes.size()
                && item.isMap(),
            "Invalid project catalog");
    // Only the root is turned into JSON: the block list (an entry per block, tens of thousands in
    // a project with layer pages) is checked as CBOR, with what its JSON form would give.
    const QCborMap catalog = item.toMap();
    const QCborValue catalogVersion = catalog.value(QLatin1String("version"));
    const QCborValue rootValue = catalog.value(QLatin1String("root"));
    const QCborValue blocksValue = catalog.value(QLatin1String("blocks"));
    const bool versionOne = catalogVersion.isDouble() ? catalogVersion.toDouble() == 1.0
                                                      : catalogVersion.isInteger() && catalogVersion.toInteger() == 1;
    require(versionOne && rootValue.isMap() && blocksValue.isArray(), "Invalid project catalog");
    root_ = rootValue.toMap().toJsonObject();
    blocks_ = blocksValue.toArray();
    require(blocks_.size() <= maxBlocks, "Too many project blocks");

    const auto entryLength = [&](const QCborValue& value, qint64 limit) {
        bool ok = false;
        const qint64 result = value.toString().toLongLong(&ok, 10);
        require(ok && result >= 0 && result <= limit, "Invalid project length/offset");
        return result;
    };
    entries_.reserve(std::size_t(blocks_.size()));
    qint64 running = headerSize;
    for (const QCborValue& value : std::as_const(blocks_)) {
        if (entries_.size() % 4096 == 0)
            throwIfCanceled(cancel_);
        require(value.isMap(), "Invalid project block");
        const QCborMap entry = value.toMap();
        Block block;
        block.offset = entryLength(entry.value(QLatin1String("offset")), catalogOffset_);
        block.stored = entryLength(entry.value(QLatin1String("stored")), maxBlockStored);
        block.decoded = entryLength(entry.value(QLatin1String("decoded")), maxBlockDecoded);
        require(block.offset == running && block.stored >= 1 && block.decoded >= 1
                    && block.stored <= catalogOffset_ - block.offset,
                "Invalid project block bounds");
        const QCborValue codec = entry.value(QLatin1String("codec"));
        const QString codecName = codec.toString();
        const bool zstd = codec.isString() && codecName == QLatin1String("zstd");
        require(zstd || (codec.isString() && codecName == QLatin1String("raw")), "Unsupported block codec");
        block.zstd = zstd;
        const QCborValue digest = entry.value(QLatin1String("sha256"));
        const QString digestText = digest.toString();
        require(digest.isString() && digestText.size() == 64, "Invalid block checksum");
        block.sha256 = digestText.toLatin1();
        require(block.zstd || block.stored == block.decoded, "Invalid raw block size");
        running = block.offset + block.stored;
        entries_.push_back(std::move(block));
    }
    require(running == catalogOffset_, "Invalid project data extent");

    decompressor_ = ZSTD_createDCtx();
    require(decompressor_ != nullptr, "Invalid compressed project block");
    if (threads > 0)
        workers_ = std::make_unique<BlockWorkers>(threads, 2 * threads);
}

QJsonArray Reader::blocks() const
{
    return blocks_.toJsonArray();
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
    if (workers_) {
        // Blocks asked for in file order are read ahead; any other block (one shared by several
        // blobs, say) is read here without disturbing the window.
        const bool sequential = index == lastIndex_ + 1;
        lastIndex_ = index;
        QByteArrayView bytes;
        if (takeAhead(index, bytes, owned))
            return bytes;
        if (sequential) {
            aheadFirst_ = index;
            aheadNext_ = index + 1;
            scheduleAhead(index);
            takeAhead(index, bytes, owned);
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
        const std::size_t size = ZSTD_decompressDCtx(decompressor_, decoded.data(), std::size_t(block.decoded),
                                                     stored.constData(), std::size_t(block.stored));
        require(!ZSTD_isError(size) && qint64(size) == block.decoded, "Invalid compressed project block");
        bytes = QByteArrayView(decoded.constData(), qsizetype(block.decoded));
    }
    require(sha256(bytes).toHex() == block.sha256, "Project block checksum mismatch");
    return bytes;
}

void Reader::scheduleAhead(qint64 index, bool wake)
{
    BlockWorkers::Slot& slot = workers_->slot(index);
    // The slot may still hold a block that was skipped over; it is reused once that one is done.
    workers_->wait(slot);
    slot.index = index;
    slot.error = nullptr;
    const Block* block = &entries_[std::size_t(index)];
    const int descriptor = file_.handle();
    workers_->submit(slot, [block, descriptor](BlockWorkers::Slot& work) {
        // Positioned reads leave the reader's own file position alone.
        if (!fits(work.input, block->stored))
            work.input = QByteArray(qsizetype(block->stored), Qt::Uninitialized);
        qint64 got = 0;
        while (got < block->stored) {
            const ssize_t n = ::pread(descriptor, work.input.data() + got, std::size_t(block->stored - got),
                                      off_t(block->offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got != block->stored) {
            work.error = "Truncated project block";
            return;
        }
        QByteArrayView bytes(work.input.constData(), qsizetype(block->stored));
        if (block->zstd) {
            if (!work.decompressor)
                work.decompressor = ZSTD_createDCtx();
            if (!fits(work.output, block->decoded))
                work.output = QByteArray(qsizetype(block->decoded), Qt::Uninitialized);
            const std::size_t size = work.decompressor
                ? ZSTD_decompressDCtx(work.decompressor, work.output.data(), std::size_t(block->decoded),
                                      work.input.constData(), std::size_t(block->stored))
                : std::size_t(-1);
            if (!work.decompressor || ZSTD_isError(size) || qint64(size) != block->decoded) {
                work.error = "Invalid compressed project block";
                return;
            }
            bytes = QByteArrayView(work.output.constData(), qsizetype(block->decoded));
        }
        if (sha256(bytes).toHex() != block->sha256)
            work.error = "Project block checksum mismatch";
    }, wake);
}

bool Reader::takeAhead(qint64 index, QByteArrayView& bytes, QByteArray* owned)
{
    if (index < aheadFirst_ || index >= aheadNext_)
        return false;
    aheadFirst_ = index + 1;
    BlockWorkers::Slot& slot = workers_->slot(index);
    // Keeps the window full, but never reuses this block's slot: the caller holds its bytes
    // until it asks for the next block. The window is refilled once half of it is used, with
    // one waking for all the blocks added.
    const qint64 end = std::min<qint64>(qint64(entries_.size()), index + workers_->depth());
    if (aheadNext_ < end && aheadNext_ - index <= workers_->depth() / 2) {
        for (; aheadNext_ < end; ++aheadNext_)
            scheduleAhead(aheadNext_, false);
        workers_->wakeOne();
    }
    workers_->wait(slot);
    require(slot.error == nullptr, slot.error);
    const Block& block = entries_[std::size_t(index)];
    QByteArray& buffer = block.zstd ? slot.output : slot.input;
    // The caller keeps the buffer itself when it has no room to spare (the slot's previous block
    // may have been larger); the worker allocates a new one for the slot's next block.
    if (owned && fits(buffer, block.decoded)) {
        buffer.truncate(qsizetype(block.decoded));
        *owned = std::move(buffer);
        buffer = QByteArray();
        bytes = QByteArrayView(*owned);
        return true;
    }
    bytes = QByteArrayView(buffer.constData(), qsizetype(block.decoded));
    return true;
}

QByteArray Reader::readBlob(const QJsonObject& reference)
{
    QByteArray digest;
    return readBlob(reference, digest);
}

QByteArray Reader::readBlob(const QJsonObject& reference, QByteArray& digest)
{
    digest.clear();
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
        digest = QByteArray::fromHex(entries_[std::size_t(indices.front())].sha256);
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
        digest = QByteArray::fromHex(entries_[std::size_t(indices.front())].sha256);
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

} // namespace TarvoxProject
