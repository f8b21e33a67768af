#include "project/store/container.h"
#include "project/store/sha256.h"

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

#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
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
    void submit(Slot& slot, std::function<void(Slot&)> task)
    {
        {
            std::lock_guard lock(mutex_);
            slot.done = false;
            queue_.push_back(Task{&slot, std::move(task)});
        }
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
        finished_.wait(lock, [&] { return slot.done; });
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            Task task = std::move(queue_.front());
            queue_.pop_front();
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
    if (threads > 0)
        workers_ = std::make_unique<BlockWorkers>(threads, 2 * threads);
}

Writer::~Writer()
{
    ZSTD_freeCCtx(compressor_);
    // An uncommitted QSaveFile removes its temporary file when destroyed.
}

QJsonObject Writer::writeBlob(QByteArrayView data)
{
    require(data.size() <= maxResourceBytes, "Project resource too large");
    QJsonArray indices;
    for (qint64 position = 0; position < data.size(); position += maxBlockDecoded) {
        throwIfCanceled(cancel_);
        const QByteArrayView slice = data.sliced(position, std::min<qint64>(maxBlockDecoded, data.size() - position));
        addSlice(slice, sha256(slice), indices);
    }
    QJsonObject reference;
    reference.insert(QStringLiteral("$blob"), indices);
    reference.insert(QStringLiteral("length"), decimal(data.size()));
    return reference;
}

QJsonObject Writer::writeBlob(QByteArrayView data, const QByteArray& knownDigest)
{
    require(data.size() <= maxBlockDecoded && knownDigest.size() == 32, "Invalid known block digest");
    QJsonArray indices;
    if (!data.isEmpty()) {
        throwIfCanceled(cancel_);
        addSlice(data, knownDigest, indices);
    }
    QJsonObject reference;
    reference.insert(QStringLiteral("$blob"), indices);
    reference.insert(QStringLiteral("length"), decimal(data.size()));
    return reference;
}

void Writer::addSlice(QByteArrayView slice, const QByteArray& digest, QJsonArray& indices)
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
    storeBlock(slice);
}

void Writer::writeBlock(QByteArrayView stored, bool zstd)
{
    BlockEntry& entry = blocks_[std::size_t(written_)];
    entry.offset = file_.pos();
    entry.stored = stored.size();
    entry.zstd = zstd;
    errno = 0;
    requireWritten(file_.write(stored.data(), stored.size()) == stored.size(), "Project block write failed");
    ++written_;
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
}

void Writer::storeBlock(QByteArrayView slice)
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
    while (index - written_ >= workers_->depth())
        writeNextBlock();
    BlockWorkers::Slot& slot = workers_->slot(index);
    // The caller may free the slice as soon as writeBlob returns, so the worker gets a copy;
    // the slot's buffers keep their capacity from block to block.
    if (slot.input.size() < slice.size())
        slot.input.resize(slice.size());
    std::memcpy(slot.input.data(), slice.data(), std::size_t(slice.size()));
    slot.size = slice.size();
    slot.index = index;
    slot.error = nullptr;
    workers_->submit(slot, [](BlockWorkers::Slot& work) {
        if (!work.compressor)
            work.compressor = ZSTD_createCCtx();
        const std::size_t bound = ZSTD_compressBound(std::size_t(work.size));
        if (std::size_t(work.output.size()) < bound)
            work.output.resize(qsizetype(bound));
        work.packed = work.compressor ? ZSTD_compressCCtx(work.compressor, work.output.data(), bound,
                                                          work.input.constData(), std::size_t(work.size),
                                                          compressionLevel)
                                      : 0;
        if (!work.compressor || ZSTD_isError(work.packed))
            work.error = "Project compression failed";
    });
    // Finished blocks go out now, so the file grows while the workers compress.
    while (written_ < index && workers_->isDone(workers_->slot(written_)))
        writeNextBlock();
}

void Writer::writeNextBlock()
{
    BlockWorkers::Slot& slot = workers_->slot(written_);
    workers_->wait(slot);
    require(slot.error == nullptr, slot.error);
    const bool useZstd = qint64(slot.packed) < qint64(slot.size);
    writeBlock(useZstd ? QByteArrayView(slot.output.constData(), qsizetype(slot.packed))
                       : QByteArrayView(slot.input.constData(), slot.size),
               useZstd);
}

void Writer::commit(const QJsonObject& root)
{
    while (written_ < qint64(blocks_.size())) {
        throwIfCanceled(cancel_);
        writeNextBlock();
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
    const QJsonObject catalog = item.toMap().toJsonObject();
    const QJsonValue catalogVersion = catalog.value(QStringLiteral("version"));
    const QJsonValue rootValue = catalog.value(QStringLiteral("root"));
    const QJsonValue blocksValue = catalog.value(QStringLiteral("blocks"));
    require(catalogVersion.isDouble() && catalogVersion.toDouble() == 1.0 && rootValue.isObject()
                && blocksValue.isArray(),
            "Invalid project catalog");
    root_ = rootValue.toObject();
    blocks_ = blocksValue.toArray();
    require(blocks_.size() <= maxBlocks, "Too many project blocks");

    entries_.reserve(std::size_t(blocks_.size()));
    qint64 running = headerSize;
    for (const QJsonValue& value : std::as_const(blocks_)) {
        throwIfCanceled(cancel_);
        require(value.isObject(), "Invalid project block");
        const QJsonObject entry = value.toObject();
        Block block;
        block.offset = parseLength(entry.value(QStringLiteral("offset")), catalogOffset_);
        block.stored = parseLength(entry.value(QStringLiteral("stored")), maxBlockStored);
        block.decoded = parseLength(entry.value(QStringLiteral("decoded")), maxBlockDecoded);
        require(block.offset == running && block.stored >= 1 && block.decoded >= 1
                    && block.stored <= catalogOffset_ - block.offset,
                "Invalid project block bounds");
        const QString codec = entry.value(QStringLiteral("codec")).toString();
        require(codec == QLatin1String("raw") || codec == QLatin1String("zstd"), "Unsupported block codec");
        block.zstd = codec == QLatin1String("zstd");
        const QJsonValue digest = entry.value(QStringLiteral("sha256"));
        require(digest.isString() && digest.toString().size() == 64, "Invalid block checksum");
        block.sha256 = digest.toString().toLatin1();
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
QByteArrayView Reader::decodeBlock(qint64 index, QByteArray& stored, QByteArray& decoded)
{
    throwIfCanceled(cancel_);
    if (workers_) {
        // Blocks asked for in file order are read ahead; any other block (one shared by several
        // blobs, say) is read here without disturbing the window.
        const bool sequential = index == lastIndex_ + 1;
        lastIndex_ = index;
        QByteArrayView bytes;
        if (takeAhead(index, bytes))
            return bytes;
        if (sequential) {
            aheadFirst_ = index;
            aheadNext_ = index + 1;
            scheduleAhead(index);
            takeAhead(index, bytes);
            return bytes;
        }
    }
    const Block& block = entries_[std::size_t(index)];
    require(file_.seek(block.offset), "Project seek failed");
    if (stored.size() < block.stored)
        stored.resize(qsizetype(block.stored));
    require(file_.read(stored.data(), block.stored) == block.stored, "Truncated project block");
    QByteArrayView bytes(stored.constData(), qsizetype(block.stored));
    if (block.zstd) {
        if (decoded.size() < block.decoded)
            decoded.resize(qsizetype(block.decoded));
        const std::size_t size = ZSTD_decompressDCtx(decompressor_, decoded.data(), std::size_t(block.decoded),
                                                     stored.constData(), std::size_t(block.stored));
        require(!ZSTD_isError(size) && qint64(size) == block.decoded, "Invalid compressed project block");
        bytes = QByteArrayView(decoded.constData(), qsizetype(block.decoded));
    }
    require(sha256(bytes).toHex() == block.sha256, "Project block checksum mismatch");
    return bytes;
}

void Reader::scheduleAhead(qint64 index)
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
        if (work.input.size() < block->stored)
            work.input.resize(qsizetype(block->stored));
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
            if (work.output.size() < block->decoded)
                work.output.resize(qsizetype(block->decoded));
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
    });
}

bool Reader::takeAhead(qint64 index, QByteArrayView& bytes)
{
    if (index < aheadFirst_ || index >= aheadNext_)
        return false;
    aheadFirst_ = index + 1;
    BlockWorkers::Slot& slot = workers_->slot(index);
    // Keeps the window full, but never reuses this block's slot: the caller holds its bytes
    // until it asks for the next block.
    const qint64 end = std::min<qint64>(qint64(entries_.size()), index + workers_->depth());
    for (; aheadNext_ < end; ++aheadNext_)
        scheduleAhead(aheadNext_);
    workers_->wait(slot);
    require(slot.error == nullptr, slot.error);
    const Block& block = entries_[std::size_t(index)];
    bytes = block.zstd ? QByteArrayView(slot.output.constData(), qsizetype(block.decoded))
                       : QByteArrayView(slot.input.constData(), qsizetype(block.stored));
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
    QByteArray result(qsizetype(total), Qt::Uninitialized);
    QByteArray stored;
    QByteArray decoded;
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
