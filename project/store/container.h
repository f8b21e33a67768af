#pragma once

#include "geometry/cancel.h"
#include "project/store/page_buffers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCborArray>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <concepts>
#include <type_traits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace Paint {
class PageSource;
}

namespace TarvoxProject {

class BlockWorkers;
class BlockReadAhead;

using CancelFlag = Retopo::CancelFlag;

// Container limits. Blocks are small enough that one decode stays cheap and cancellation is
// prompt; the other bounds keep a damaged or hostile file from making a reader allocate without end.
inline constexpr qint64 headerSize = 64;
inline constexpr qint64 maxBlockDecoded = 4194304;         // 4 MiB
inline constexpr qint64 maxBlockStored = 4195328;          // 4 MiB + 1 KiB
inline constexpr qint64 maxBlocks = 1000000;
inline constexpr qint64 maxCatalogBytes = 67108864;        // 64 MiB
inline constexpr qint64 maxResourceBytes = 68719476736LL;  // 64 GiB; also a reader's decoded budget until limited
inline constexpr int compressionLevel = 3;
inline constexpr int maxJsonDepth = 128;
inline constexpr int maxShapeDepth = 64;
inline constexpr qsizetype minPackedValues = 32;

// What one load may hold in memory, checked against what the catalogue declares before anything is
// decoded (see requireLoadable). Real content packs 2 to 20 times under zstd (index buffers and packed
// state at the top); only a block of one repeated value packs much further, and a catalogue lists such
// a block again and again only where a small file is made to expand to gigabytes. So a file may declare
// at most loadRatio times its own size, and any file loadFloorBytes: a small project made mostly of
// flat-colour images (paint maps up to their 256 MiB budget, say) must still open.
inline constexpr qint64 loadRatio = 1024;
inline constexpr qint64 loadFloorBytes = 268435456; // 256 MiB

// Throws std::runtime_error(message) when the condition is false.
void require(bool condition, const char* message);
// Throws "Project operation canceled" when the flag is set.
void throwIfCanceled(const CancelFlag& cancel);
// What a write that failed because the disk (or the user's quota) is full reports.
inline constexpr const char* diskFullMessage = "Not enough disk space to save the project";
// The value's string read as a base-10 integer in 0 ... limit; else "Invalid project length/offset".
qint64 parseLength(const QJsonValue& value, qint64 limit);
// The `length` a blob reference declares, or -1 when it is no valid length (a blob read then refuses
// the reference). Lets a reader that knows the size it needs refuse a reference before reading it.
qint64 declaredLength(const QJsonObject& reference);

// The memory a load of the value takes at least, by what its references declare: each blob
// reference's length, and for a typed array the JSON values it unpacks into as well (16 bytes a
// value: twice its bytes for numbers, 16 times for booleans). Unknown types and invalid lengths
// count what they declare, or 0; the reads refuse them anyway.
qint64 heldBytes(const QJsonValue& value);
// The decoded bytes a project file of `fileBytes` bytes may declare: loadRatio times its size, and
// at least loadFloorBytes.
qint64 declarableBytes(qint64 fileBytes);
// What a load may take of `available` bytes of free memory: all but a margin (an eighth of it, at
// least 512 MiB) for the program itself. The meshes, lookups and images built from the decoded bytes
// come on top; a load that still runs out reports the allocation failure.
qint64 loadableBytes(qint64 available);
// Refuses `held` bytes (see heldBytes) that a file of `fileBytes` bytes cannot declare ("The project
// declares 1.0 GB of data, more than a file of 1.2 KB can hold") or that are more than a machine with
// `available` bytes of free memory can load ("..., more than this machine can load (10.6 GB
// available)"); a negative `available` (unknown) sets no machine limit.
void requireLoadable(qint64 held, qint64 fileBytes, qint64 available);

// Makes a file's content or a folder's entries durable (fsync); false when that fails.
bool syncPath(const QString& path);
// Moves `from` to `to` only when nothing exists at `to`, atomically, and makes the move durable.
// False when `to` exists or the move fails; `from` then stays where it was.
bool installWithoutReplacing(const QString& from, const QString& to);

// Reads exactly `bytes` bytes at `offset` of the file (pread, resumed after interruptions and
// short reads); false when the file ends first or a read fails.
bool readAt(int descriptor, char* into, qint64 bytes, qint64 offset);

// How many threads compress a writer's blocks, or decode a reader's blocks ahead of their use:
// one fewer than the processor's cores (the caller's thread hands blocks out and takes them back),
// at most 7.
int defaultBlockThreads();
// How many blocks a reader's workers may read ahead of the one in use (page-sized blocks are
// cheap to decode, so many are needed to keep the workers busy between two wake-ups).
inline constexpr qint64 readAheadBlocks = 1024;
// How many blocks a writer may hand to its workers ahead of the one being written (bounded as
// well by 2 * threads * 4 MiB of uncompressed bytes).
inline constexpr qint64 writeAheadBlocks = 1024;

// Builds a new container file. The target is replaced only by the atomic commit of a complete
// temporary file, so a failed or canceled write leaves the previous file as it was.
//
// New blocks are hashed (for de-duplication) on the caller's thread (a blob of several blocks on
// `threads` more threads), then compressed on `threads` workers and written in block order by one
// thread of the writer's own, so the file is the same byte for byte whatever the thread count;
// 0 does everything on the caller's thread. Between the caller and the file are at most
// writeAheadBlocks blocks holding at most 2 * threads * 4 MiB of uncompressed bytes (each block a copy
// of, or a share in, its slice) and their compressed forms; besides, each of the writeAheadBlocks
// slots keeps at most two buffers of at most 40 KiB (a page-sized block and its compressed form)
// for the next block it holds; arrays shared with the caller live until their last block is written.
class Writer {
public:
    Writer(const QString& path, CancelFlag cancel, int threads = defaultBlockThreads());
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Stores the bytes as de-duplicated blocks and returns their blob reference.
    QJsonObject writeBlob(QByteArrayView data);
    // As above; the writer shares the array (no copy of its slices) until their blocks are in the
    // file. (A template, so that a text literal still goes to the view.)
    template <typename Array>
        requires std::same_as<std::remove_cvref_t<Array>, QByteArray>
    QJsonObject writeBlob(Array&& data)
    {
        return writeSlices(data, &data);
    }
    // As writeBlob, for bytes of at most one block whose SHA-256 (32 raw bytes) the caller has
    // already established, so de-duplication does not hash them again. The file is the same as
    // writeBlob(data) gives; a wrong digest would corrupt it.
    QJsonObject writeBlob(QByteArrayView data, const QByteArray& knownDigest);
    // As above; the writer shares the array (no copy) until its block is in the file.
    QJsonObject writeBlob(const QByteArray& data, const QByteArray& knownDigest);
    // Replaces long numeric and boolean arrays by typed arrays (writing their blocks now).
    QJsonValue pack(const QJsonValue& value, int depth);
    // Writes the catalogue and the header, then atomically replaces the target.
    void commit(const QJsonObject& root);

    const CancelFlag& cancelFlag() const { return cancel_; }

private:
    struct Flattened;
    QByteArray catalogBytes(const QJsonObject& root) const;
    bool flatten(const QJsonArray& array, int depth, Flattened& out);
    QJsonObject writeNumbers(const std::vector<double>& values);
    // writeBlob's body; `owner`, when given, is the array whose bytes `data` are.
    QJsonObject writeSlices(QByteArrayView data, const QByteArray* owner);
    // Throws `message`, or the disk-full message when the file reports that the disk is full.
    void requireWritten(bool written, const char* message) const;
    // Appends block `blocks_.size() - 1`'s slice: compressed now, or handed to the workers.
    QJsonObject writeKnownBlob(QByteArrayView data, const QByteArray& knownDigest, const QByteArray* owner);
    // `owner`, when given, is an array that holds the slice: it is shared instead of copied.
    void storeBlock(QByteArrayView slice, const QByteArray* owner = nullptr);
    // Appends the slice's block index to `indices`, storing the slice when no equal block exists.
    void addSlice(QByteArrayView slice, const QByteArray& digest, QJsonArray& indices,
                  const QByteArray* owner = nullptr);
    // Appends a block's stored bytes to the file; returns their offset.
    qint64 appendBlock(QByteArrayView stored);
    // Appends block `written_` (on the caller's thread, without workers).
    void writeBlock(QByteArrayView stored, bool zstd);
    void writeLoop();

    // One catalogue entry, kept compact: a project holds tens of thousands of page-sized blocks,
    // and the catalogue is only written out once, at the commit.
    struct BlockEntry {
        qint64 offset = 0;
        qint64 stored = 0;
        qint64 decoded = 0;
        bool zstd = false;
        QByteArray digest; // 32 raw bytes
    };

    QSaveFile file_;
    CancelFlag cancel_;
    std::vector<BlockEntry> blocks_;
    QHash<QByteArray, qint64> blockByDigest_;
    ZSTD_CCtx_s* compressor_ = nullptr;
    QByteArray compressed_;
    qint64 written_ = 0; // blocks_ before this index are in the file
    qint64 writebackFrom_ = 0; // bytes before this offset were handed to the disk's write-back

    // With workers, one thread of the writer's own writes the compressed blocks in order. It owns
    // the file until the commit; `written_` and the fields below are guarded by `writeMutex_`
    // (`placed_` belongs to the writing thread until it is joined).
    struct Placement {
        qint64 offset = 0;
        qint64 stored = 0;
        bool zstd = false;
    };
    std::vector<Placement> placed_; // where each written block went
    std::mutex writeMutex_;
    std::condition_variable writeChanged_;
    qint64 submitted_ = 0; // blocks before this index were handed to the workers
    qint64 submittedBytes_ = 0; // their uncompressed bytes
    qint64 writtenBytes_ = 0;   // the uncompressed bytes of the blocks before `written_`
    qint64 inFlightBudget_ = 0; // bound on submittedBytes_ - writtenBytes_ (at least one block)
    std::exception_ptr writeFailure_;
    bool writerWaiting_ = false;
    bool callerWaiting_ = false;
    bool stopWriting_ = false; // write what was handed out, then stop
    bool abandoned_ = false;   // stop at once
    int hashThreads_ = 0;      // threads that hash a large blob's slices (0: the caller alone)
    std::thread writer_;
    // Declared last so that it is destroyed first: its workers use the slots it owns.
    std::unique_ptr<BlockWorkers> workers_;
};

// Where a block lies in a container file and how it is stored.
struct BlockPlace {
    qint64 offset = 0;
    qint64 stored = 0;
    qint64 decoded = 0;
    bool zstd = false;
};

// Opens a container file and validates its header, catalogue and block list; blocks are read
// and verified only when a blob that uses them is read.
//
// Once blocks are asked for in file order, `threads` workers read, decode and verify the next
// blocks ahead of their use, each worker claiming the next block itself: at most readAheadBlocks
// blocks and 2 * threads * 4 MiB of decoded bytes ahead, plus one buffer of at most 4 MiB of
// stored bytes per worker. A failure of a block read ahead is reported only when that block is
// asked for, with the message a serial read gives. 0 reads every block on the caller's thread.
class Reader {
public:
    Reader(const QString& path, CancelFlag cancel, int threads = defaultBlockThreads());
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const QJsonObject& root() const { return root_; }
    // The catalogue's block list.
    QJsonArray blocks() const;
    const CancelFlag& cancelFlag() const { return cancel_; }
    // The size of the file as it was opened.
    qint64 fileSize() const { return fileSize_; }
    // Decoded bytes handed out so far, against the decoded budget.
    qint64 decodedTotal() const { return decodedTotal_; }
    qint64 decodedBudget() const { return decodedBudget_; }
    // Lowers the decoded budget (maxResourceBytes at first) to what the caller knows the file may
    // expand to, for instance the sum of the references its sections hold.
    void limitDecoded(qint64 budget) { decodedBudget_ = std::min(decodedBudget_, std::max<qint64>(budget, 0)); }

    // The whole blob: exactly `length` bytes.
    QByteArray readBlob(const QJsonObject& reference);
    // As readBlob; when the blob is one block, `digest` is set to that block's SHA-256 (32 raw
    // bytes), which the read has just checked against the bytes; otherwise it is left empty.
    QByteArray readBlob(const QJsonObject& reference, QByteArray& digest);
    // As above; `block` is set to the index of a one-block blob's block (else -1), which
    // blockSource() reads again.
    QByteArray readBlob(const QJsonObject& reference, QByteArray& digest, qint64& block);
    // The file's blocks, read again by their index after this reader is gone (the source holds a
    // descriptor of the file of its own, so a save that replaces the file under its name does not
    // change what it gives). It decodes and does not verify: its reader checks the bytes.
    std::shared_ptr<const Paint::PageSource> blockSource();
    // The blob block by block, in reference order; a view is valid only during its call.
    void streamBlob(const QJsonObject& reference, const std::function<void(QByteArrayView)>& consumer);
    // The decoded sizes of the blocks a blob reference names, in order, without reading or
    // counting anything; empty when the reference names no blocks or names a block that does not exist.
    std::vector<qint64> blockSizes(const QJsonObject& reference) const;
    // Hands a block's bytes and their offset in the blob to a consumer of consumeBlob.
    using BlockConsumer = std::function<void(qint64 offset, QByteArrayView bytes)>;
    // The blob block by block, decoded and verified on the reader's threads: the first block is
    // handed to `consumer` on the calling thread before any other is, the others on the workers,
    // at once and in any order. Throws what streamBlob with a consumer that fails only on a block's
    // own bytes (or on what the first block set up) would throw: the first failure in blob order,
    // of a block's read or of its consumer; no block is handed out after the caller's thread has
    // seen a failure, but blocks after a failed one may have been. Each worker holds one block's
    // stored and decoded bytes (at most 8 MiB) in buffers of its own. Meanwhile the read-ahead
    // window moves on to the blocks after the blob's last. With no threads or one block, this is
    // streamBlob.
    void consumeBlob(const QJsonObject& reference, const BlockConsumer& consumer);
    // Turns typed arrays back into JSON arrays; blob references are left as they are.
    QJsonValue unpack(const QJsonValue& value, int depth);

private:
    struct Block : BlockPlace {
        // The catalogue's checksum, decoded; a text that is not 64 lowercase hex digits matches no bytes.
        std::array<unsigned char, 32> sha256{};
        bool sha256Valid = false;
        bool matches(const QByteArray& digest) const
        {
            return sha256Valid && digest.size() == 32 && std::memcmp(digest.constData(), sha256.data(), 32) == 0;
        }
        QByteArray digest() const { return QByteArray(reinterpret_cast<const char*>(sha256.data()), 32); }
    };
    // As unpack; `changed` is set when the result differs from `value`.
    QJsonValue unpack(const QJsonValue& value, int depth, bool& changed);

    std::vector<qint64> blockIndices(const QJsonObject& reference);
    // With `owned`, a block from the read-ahead window is moved into it (and the view is of it).
    QByteArrayView decodeBlock(qint64 index, QByteArray& stored, QByteArray& decoded, QByteArray* owned = nullptr);
    // `keepBuffer` decodes into `decoded` as it is when it is large enough (the view handed out is
    // then its first block.decoded bytes); otherwise `decoded` is a new buffer of exactly that size.
    static const char* readAheadBlock(const Block& block, int descriptor, QByteArray& scratch, QByteArray& decoded,
                                      ZSTD_DCtx_s* decompressor, bool keepBuffer = false);

    // Page buffers go round while the reader is open (see PageBuffers).
    PageBuffers::Use pageBuffers_;
    std::shared_ptr<const Paint::PageSource> blockSource_;
    QFile file_;
    CancelFlag cancel_;
    QJsonObject root_;
    QByteArray catalog_; // the catalogue's CBOR, for blocks()
    std::vector<Block> entries_;
    qint64 catalogOffset_ = 0;
    qint64 fileSize_ = 0;
    qint64 decodedTotal_ = 0;
    qint64 decodedBudget_ = maxResourceBytes;
    ZSTD_DCtx_s* decompressor_ = nullptr;
    qint64 lastIndex_ = -1; // the block asked for last
    int threads_ = 0;
    // Declared last so that it is destroyed first: its workers use the entries and the file.
    std::unique_ptr<BlockReadAhead> ahead_;
};

} // namespace TarvoxProject
