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
#include <cstring>
#include <stdexcept>

namespace TarvoxProject {

static_assert(std::endian::native == std::endian::little, "the container stores little-endian machine words");

namespace {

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

Writer::Writer(const QString& path, CancelFlag cancel) : file_(path), cancel_(std::move(cancel))
{
    file_.setDirectWriteFallback(false);
    require(file_.open(QIODevice::WriteOnly), "Cannot create project temporary file");
    const QByteArray placeholder(headerSize, '\0');
    errno = 0;
    requireWritten(file_.write(placeholder) == headerSize, "Cannot write project header");
    compressor_ = ZSTD_createCCtx();
    require(compressor_ != nullptr, "Project compression failed");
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
    if (compressed_.isEmpty())
        compressed_.resize(qsizetype(ZSTD_compressBound(std::size_t(maxBlockDecoded))));
    for (qint64 position = 0; position < data.size(); position += maxBlockDecoded) {
        throwIfCanceled(cancel_);
        const QByteArrayView slice = data.sliced(position, std::min<qint64>(maxBlockDecoded, data.size() - position));
        const QByteArray digest = sha256(slice);
        const auto known = blockByDigest_.constFind(digest);
        if (known != blockByDigest_.constEnd()) {
            indices.append(known.value());
            continue;
        }

        const std::size_t packed = ZSTD_compressCCtx(compressor_, compressed_.data(), std::size_t(compressed_.size()),
                                                     slice.data(), std::size_t(slice.size()), compressionLevel);
        require(!ZSTD_isError(packed), "Project compression failed");
        const bool useZstd = qint64(packed) < slice.size();
        const QByteArrayView stored = useZstd ? QByteArrayView(compressed_.constData(), qsizetype(packed)) : slice;

        const qint64 offset = file_.pos();
        errno = 0;
        requireWritten(file_.write(stored.data(), stored.size()) == stored.size(), "Project block write failed");
        require(qint64(blocks_.size()) < maxBlocks, "Too many project blocks");
        const qint64 index = qint64(blocks_.size());
        blockByDigest_.insert(digest, index);
        blocks_.push_back(BlockEntry{offset, stored.size(), slice.size(), useZstd, digest});
        indices.append(index);
    }
    QJsonObject reference;
    reference.insert(QStringLiteral("$blob"), indices);
    reference.insert(QStringLiteral("length"), decimal(data.size()));
    return reference;
}

void Writer::commit(const QJsonObject& root)
{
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

Reader::Reader(const QString& path, CancelFlag cancel) : file_(path), cancel_(std::move(cancel))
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

QByteArray Reader::readBlob(const QJsonObject& reference)
{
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
