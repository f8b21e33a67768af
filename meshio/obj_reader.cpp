#include "meshio/obj_reader.h"
#include "meshio/mesh_source.h"

#include "geometry/fresh_memory.h"
#include "geometry/target_topology.h"
#include "geometry/triangulate.h"
#include "meshio/byte_source.h"
#include "meshio/text_tokens.h"

#include <QElapsedTimer>
#include <QFileDevice>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace Retopo {

namespace {

// Bytes of lines one thread parses at a time.
constexpr std::size_t kChunkBytes = 1048576;
constexpr std::size_t kMaxCorners = 4096;
constexpr std::size_t kMaxListEntries = 2147483647;
constexpr double kCoordinateLimit = 1e12;

inline bool isSeparator(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

inline const char* skipSeparators(const char* p, const char* end)
{
    while (p < end && isSeparator(*p))
        ++p;
    return p;
}

inline const char* tokenEnd(const char* p, const char* end)
{
    while (p < end && !isSeparator(*p))
        ++p;
    return p;
}

// Reads one corner of a dense face as written: the text before the first "/", an optional "+", an
// optional "-", then decimal digits whose magnitude fits a signed 64-bit integer. The value keeps its
// sign (a negative one is relative); false when the text makes the face unusable.
inline bool readCorner(const char* p, const char* end, std::int64_t& written)
{
    const void* slash = std::memchr(p, '/', std::size_t(end - p));
    if (slash)
        end = static_cast<const char*>(slash);
    if (p < end && *p == '+')
        ++p;
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    if (p == end)
        return false;
    std::uint64_t value = 0;
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; p < end; ++p) {
        const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
        if (digit > 9)
            return false;
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (value == 0)
        return false;
    written = negative ? -std::int64_t(value) : std::int64_t(value);
    return true;
}

// Resolves a corner value against the vertices read before its line; false when it names none of them.
inline bool resolveWritten(std::int64_t written, std::size_t vertexCount, std::uint32_t& index)
{
    const std::int64_t resolved = written < 0 ? std::int64_t(vertexCount) + written : written - 1;
    if (resolved < 0 || std::uint64_t(resolved) >= vertexCount)
        return false;
    index = std::uint32_t(resolved);
    return true;
}

inline bool resolveCorner(const char* p, const char* end, std::size_t vertexCount, std::uint32_t& index)
{
    std::int64_t written = 0;
    return readCorner(p, end, written) && resolveWritten(written, vertexCount, index);
}

// The three coordinates of a "v" line, after its kind.
inline Vertex readVertex(const char* p, const char* end)
{
    float xyz[3];
    for (float& value : xyz) {
        p = skipSeparators(p, end);
        const char* stop = tokenEnd(p, end);
        std::string_view token(p, std::size_t(stop - p));
        p = stop;
        if (!token.empty() && token.front() == '+')
            token.remove_prefix(1);
        if (!parseDecimal(token, value) || !(std::fabs(value) < kCoordinateLimit))
            throw std::runtime_error("Invalid OBJ coordinate");
    }
    return Vertex{QVector3D(xyz[0], xyz[1], xyz[2]), QVector3D()};
}

QString baseNameOf(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

QString deviceBaseName(const QIODevice& file)
{
    if (const auto* device = qobject_cast<const QFileDevice*>(&file))
        return baseNameOf(openedFileName(*device));
    return {};
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

ObjScanner::ObjScanner(Geometry& geometry, const CancelFlag& cancel)
    : geometry_(geometry)
    , cancel_(cancel)
{
    corners_.reserve(64);
}

void ObjScanner::scanLine(const char* p, const char* end)
{
    if (++lines_ % 4096 == 0)
        throwIfCanceled(cancel_);
    p = skipSeparators(p, end);
    if (p == end)
        return;
    const char kind = *p++;
    if (p < end && !isSeparator(*p))
        return;
    if (kind == 'v')
        scanVertex(p, end);
    else if (kind == 'f')
        scanFace(p, end);
}

void ObjScanner::scanVertex(const char* p, const char* end)
{
    const Vertex vertex = readVertex(p, end);
    if (geometry_.vertices.size() >= kMaxListEntries)
        throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
    geometry_.vertices.push_back(vertex);
}

void ObjScanner::scanFace(const char* p, const char* end)
{
    corners_.clear();
    const std::size_t vertexCount = geometry_.vertices.size();
    for (;;) {
        p = skipSeparators(p, end);
        if (p == end || *p == '#')
            break;
        const char* stop = tokenEnd(p, end);
        std::uint32_t index = 0;
        if (!resolveCorner(p, stop, vertexCount, index) || corners_.size() >= kMaxCorners) {
            ++geometry_.skippedFaces;
            return;
        }
        corners_.push_back(index);
        p = stop;
    }
    if (corners_.size() == 3)
        geometry_.appendTriangle(corners_[0], corners_[1], corners_[2]);
    else
        geometry_.appendPolygonSkipping(corners_, cancel_);
}

namespace {

// One face of a chunk as written: its corner values wait in the chunk's corner list until the vertices
// of the chunks before it are counted.
struct WrittenFace {
    std::uint32_t verticesBefore; // vertices of the same chunk above the face's line
    std::uint32_t corners;
};

// What the lines of one chunk hold, counted from the chunk's start.
struct ParsedChunk {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<Vertex> vertices;
    std::vector<WrittenFace> faces;
    std::vector<std::int64_t> corners;
    std::uint64_t skippedFaces = 0; // faces whose text alone makes them unusable
    // The failure of the chunk's first bad line; the lines after it are not parsed.
    std::exception_ptr error;
    bool onlyTriangles = true;
    // Indices of the faces' triangles, were every face usable.
    std::size_t triangleIndices = 0;
    // Where the chunk's first vertex lands in the Geometry.
    std::size_t vertexBase = 0;
    // Filled when the chunk holds only triangles: their resolved corners and the ones skipped meanwhile.
    bool resolved = false;
    std::vector<std::uint32_t> indices;
    std::uint64_t resolvedSkips = 0;
};

// Parses the lines of one chunk by the rules of ObjScanner, leaving what depends on the lines before
// the chunk (the vertex count that faces resolve against) to the merge in file order.
void parseChunk(ParsedChunk& chunk, const CancelFlag& cancel)
{
    try {
        std::uint64_t lines = 0;
        const char* p = chunk.begin;
        const char* const last = chunk.end;
        while (p < last) {
            const void* found = std::memchr(p, '\n', std::size_t(last - p));
            const char* end = found ? static_cast<const char*>(found) : last;
            const char* line = p;
            p = end + 1;
            if (++lines % 4096 == 0)
                throwIfCanceled(cancel);
            line = skipSeparators(line, end);
            if (line == end)
                continue;
            const char kind = *line++;
            if (line < end && !isSeparator(*line))
                continue;
            if (kind == 'v') {
                chunk.vertices.push_back(readVertex(line, end));
            } else if (kind == 'f') {
                const std::size_t first = chunk.corners.size();
                bool usable = true;
                for (;;) {
                    line = skipSeparators(line, end);
                    if (line == end || *line == '#')
                        break;
                    const char* stop = tokenEnd(line, end);
                    std::int64_t written = 0;
                    if (!readCorner(line, stop, written) || chunk.corners.size() - first >= kMaxCorners) {
                        usable = false;
                        break;
                    }
                    chunk.corners.push_back(written);
                    line = stop;
                }
                if (!usable) {
                    chunk.corners.resize(first);
                    ++chunk.skippedFaces;
                    continue;
                }
                const std::uint32_t count = std::uint32_t(chunk.corners.size() - first);
                chunk.onlyTriangles = chunk.onlyTriangles && count == 3;
                chunk.triangleIndices += count >= 3 ? 3 * std::size_t(count - 2) : 0;
                chunk.faces.push_back(WrittenFace{std::uint32_t(chunk.vertices.size()), count});
            }
        }
    } catch (...) {
        chunk.error = std::current_exception();
    }
}

// Resolves the triangles of a chunk whose vertices are in the Geometry from `vertexBase` on, checking
// them as Geometry::appendTriangle does; it only reads the Geometry, so chunks resolve side by side.
void resolveTriangles(const Geometry& geometry, ParsedChunk& chunk)
{
    chunk.indices.reserve(chunk.faces.size() * 3);
    const std::int64_t* written = chunk.corners.data();
    for (const WrittenFace& face : chunk.faces) {
        const std::size_t vertexCount = chunk.vertexBase + face.verticesBefore;
        std::uint32_t a = 0, b = 0, c = 0;
        if (resolveWritten(written[0], vertexCount, a) && resolveWritten(written[1], vertexCount, b) &&
            resolveWritten(written[2], vertexCount, c) && geometry.isValidTriangle(a, b, c))
            chunk.indices.insert(chunk.indices.end(), {a, b, c});
        else
            ++chunk.resolvedSkips;
        written += 3;
    }
    chunk.resolved = true;
}

// Appends the faces of a chunk to the Geometry exactly as the line scanner would have, then fails with
// the chunk's first failure, if any. The chunk's vertices are already in place.
void appendFaces(Geometry& geometry, ParsedChunk& chunk, Polygon& corners, const CancelFlag& cancel,
                 CancelPoll& poll)
{
    geometry.skippedFaces += chunk.skippedFaces;
    if (chunk.resolved) {
        geometry.skippedFaces += chunk.resolvedSkips;
        if (chunk.indices.size() > kMaxListEntries - geometry.indices.size())
            throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
        geometry.indices.insert(geometry.indices.end(), chunk.indices.begin(), chunk.indices.end());
    } else {
        const std::int64_t* written = chunk.corners.data();
        for (const WrittenFace& face : chunk.faces) {
            poll();
            const std::size_t vertexCount = chunk.vertexBase + face.verticesBefore;
            const std::int64_t* next = written + face.corners;
            corners.clear();
            bool usable = true;
            for (const std::int64_t* value = written; value < next && usable; ++value) {
                std::uint32_t index = 0;
                usable = resolveWritten(*value, vertexCount, index);
                corners.push_back(index);
            }
            if (!usable)
                ++geometry.skippedFaces;
            else if (corners.size() == 3)
                geometry.appendTriangle(corners[0], corners[1], corners[2]);
            else
                geometry.appendPolygonSkipping(corners, cancel);
            written = next;
        }
    }
    if (chunk.error)
        std::rethrow_exception(chunk.error);
}

// Grows a list geometrically even when told the size it needs block by block.
template <typename T>
void reserveFor(std::vector<T>& list, std::size_t extra)
{
    const std::size_t needed = list.size() + extra;
    if (needed > list.capacity()) {
        list.reserve(std::max(needed, list.capacity() * 2));
        // The new storage past the moved elements is untouched yet.
        mapFreshMemory({{list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T)}});
    }
}

// Feeds the file's bytes to the digest on its own thread, in the order they were read, while the lines
// are parsed; at most a few read blocks wait for it, so memory stays bounded when hashing falls behind.
class BackgroundDigest {
public:
    // The reader's waits for the digest thread look at the cancel flag as they go.
    explicit BackgroundDigest(const CancelFlag& cancel)
        : cancel_(cancel)
        , thread_([this] { run(); })
    {
    }
    ~BackgroundDigest()
    {
        {
            std::lock_guard lock(mutex_);
            // Only a failed or canceled read ends here with bytes still waiting; their digest is not needed,
            // nor the rest of the piece being hashed.
            pending_.clear();
            closed_ = true;
            abandoned_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // `block` stays alive until its bytes from `offset` on are hashed.
    void add(std::shared_ptr<const char[]> block, std::size_t offset, std::size_t size)
    {
        std::unique_lock lock(mutex_);
        waitUntil(lock, [this] { return pending_.size() < 4; });
        pending_.push_back(Piece{std::move(block), offset, size});
        changed_.notify_all();
    }

    // Waits for every added byte; the digest text and the time spent hashing.
    QString finish(std::int64_t& hashNs)
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.notify_all();
        waitUntil(lock, [this] { return pending_.empty() && !busy_; });
        hashNs = hashNs_;
        return stream_.hex();
    }

private:
    struct Piece {
        std::shared_ptr<const char[]> block;
        std::size_t offset;
        std::size_t size;
    };

    template <typename Ready>
    void waitUntil(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        while (!changed_.wait_for(lock, std::chrono::milliseconds(20), ready))
            throwIfCanceled(cancel_);
    }

    void run()
    {
        // A piece is hashed a slice at a time, so that a failed or canceled read does not wait for all of it.
        constexpr std::size_t slice = 1048576;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !pending_.empty() || closed_; });
            if (pending_.empty())
                return;
            Piece piece = std::move(pending_.front());
            pending_.pop_front();
            busy_ = true;
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t done = 0; done < piece.size && !abandoned_; done += slice)
                stream_.update(QByteArrayView(piece.block.get() + piece.offset + done,
                                              qsizetype(std::min(slice, piece.size - done))));
            const auto spent = std::chrono::steady_clock::now() - start;
            piece.block.reset();
            lock.lock();
            hashNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
            busy_ = false;
            changed_.notify_all();
        }
    }

    const CancelFlag& cancel_;
    Sha256Stream stream_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> pending_;
    std::int64_t hashNs_ = 0;
    bool busy_ = false;
    bool closed_ = false;
    // Read by the digest thread between slices without the lock.
    std::atomic_bool abandoned_ = false;
    std::thread thread_;
};

// A read block's buffer and its size.
struct ReadBuffer {
    std::shared_ptr<char[]> bytes;
    std::size_t size = 0;
};

// A buffer of at least `size` bytes that nothing else holds: one of `buffers` that the digest is
// done with, or a new one (kept in `buffers`, which holds at most three). New memory is mapped
// ahead on several threads, which costs less than the read's first touch of every page.
std::shared_ptr<char[]> readBuffer(std::vector<ReadBuffer>& buffers, std::size_t size)
{
    for (ReadBuffer& buffer : buffers) {
        if (buffer.size >= size && buffer.bytes.use_count() == 1) {
            // The digest thread's reads of the buffer come before its release of it.
            std::atomic_thread_fence(std::memory_order_acquire);
            return buffer.bytes;
        }
    }
    ReadBuffer fresh{std::shared_ptr<char[]>(new char[size]), size};
    mapFreshMemory({{fresh.bytes.get(), size}});
    if (buffers.size() >= 3)
        buffers.erase(buffers.begin());
    buffers.push_back(fresh);
    return fresh.bytes;
}

// Threads that parse the chunks of one read block, the calling thread among them.
std::size_t parseThreads()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Runs `work` on each of the first `count` chunks, on up to parseThreads() threads, the caller's among
// them; each chunk is handled by exactly one thread.
template <typename Work>
void forEachChunk(std::vector<ParsedChunk>& chunks, std::size_t count, const Work& work)
{
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(chunks[i]);
    };
    std::vector<std::thread> helpers;
    const std::size_t threads = std::min(parseThreads(), count);
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    for (std::thread& helper : helpers)
        helper.join();
}

// Parses the chunks of one block and appends them to the Geometry in file order, so that the result and
// the first failure are those of the line scanner reading the same lines.
void readChunks(Geometry& geometry, std::vector<ParsedChunk>& chunks, Polygon& corners, const CancelFlag& cancel)
{
    forEachChunk(chunks, chunks.size(), [&](ParsedChunk& chunk) { parseChunk(chunk, cancel); });

    // Vertices first: a face refers only to vertices above it, which are then all in place. A chunk whose
    // vertices would overflow the Geometry fails only once the chunks before it are appended.
    std::size_t fitting = 0;
    std::size_t extra = 0;
    for (; fitting < chunks.size(); ++fitting) {
        ParsedChunk& chunk = chunks[fitting];
        if (chunk.vertices.size() > kMaxListEntries - geometry.vertices.size() - extra)
            break;
        chunk.vertexBase = geometry.vertices.size() + extra;
        extra += chunk.vertices.size();
    }
    reserveFor(geometry.vertices, extra);
    for (std::size_t i = 0; i < fitting; ++i)
        geometry.vertices.insert(geometry.vertices.end(), chunks[i].vertices.begin(), chunks[i].vertices.end());

    forEachChunk(chunks, fitting, [&](ParsedChunk& chunk) {
        if (chunk.onlyTriangles)
            resolveTriangles(geometry, chunk);
    });
    std::size_t indexCount = 0;
    for (std::size_t i = 0; i < fitting; ++i)
        indexCount += chunks[i].resolved ? chunks[i].indices.size() : chunks[i].triangleIndices;
    reserveFor(geometry.indices, indexCount);
    CancelPoll poll(cancel);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i == fitting)
            throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
        appendFaces(geometry, chunks[i], corners, cancel, poll);
    }
}

// Splits complete lines into chunks of about `chunkBytes`, each ending just after a line feed.
void splitIntoChunks(const char* begin, const char* end, std::size_t chunkBytes, std::vector<ParsedChunk>& chunks)
{
    chunks.clear();
    while (begin < end) {
        const char* stop = end;
        if (std::size_t(end - begin) > chunkBytes) {
            const char* from = begin + chunkBytes - 1;
            const void* feed = std::memchr(from, '\n', std::size_t(end - from));
            stop = feed ? static_cast<const char*>(feed) + 1 : end;
        }
        ParsedChunk& chunk = chunks.emplace_back();
        chunk.begin = begin;
        chunk.end = stop;
        begin = stop;
    }
}

} // namespace

Result readObjFileInChunks(QIODevice& file, const CancelFlag& cancel, std::size_t chunkBytes)
{
    chunkBytes = std::max<std::size_t>(chunkBytes, 1);
    // A read block feeds every parsing thread a few chunks, and stays well below the longest line so
    // that only a line carried across blocks can be too long.
    const std::size_t blockBytes = std::min<std::size_t>(chunkBytes * parseThreads() * 4, 32 * 1048576);

    Result result;
    auto geometry = makeGeometry();
    QElapsedTimer timer;
    timer.start();
    std::int64_t hashNs = 0;
    QString digestText;
    {
        BackgroundDigest digest(cancel);
        std::vector<ParsedChunk> chunks;
        std::vector<ReadBuffer> buffers;
        Polygon corners;
        corners.reserve(64);
        // The start of an unfinished line, carried into the next block.
        std::vector<char> carry;
        std::size_t carried = 0;
        for (;;) {
            throwIfCanceled(cancel);
            std::size_t request = blockBytes;
            // A small file needs no full-sized block.
            if (!file.isSequential())
                request = std::size_t(std::clamp<qint64>(file.bytesAvailable(), 1, qint64(blockBytes)));
            // The digest may still be reading the previous blocks: a buffer it is done with is used
            // again, else a new one.
            const std::shared_ptr<char[]> block = readBuffer(buffers, carried + request);
            if (carried > 0)
                std::memcpy(block.get(), carry.data(), carried);
            const qint64 got = file.read(block.get() + carried, qint64(request));
            if (got < 0)
                throw std::runtime_error("OBJ read failed");
            if (got == 0)
                break;
            digest.add(block, carried, std::size_t(got));

            const char* data = block.get();
            const char* fresh = data + carried;
            const char* end = fresh + got;
            const char* lastFeed = static_cast<const char*>(memrchr(fresh, '\n', std::size_t(got)));
            if (!lastFeed) {
                carried = std::size_t(end - data);
                if (carried > kMaxTextLineBytes)
                    throw std::runtime_error("OBJ line exceeds 64 MiB");
                carry.assign(data, end);
                continue;
            }
            // Only the line carried over from earlier blocks can be too long.
            const char* firstFeed = static_cast<const char*>(std::memchr(fresh, '\n', std::size_t(got)));
            if (std::size_t(firstFeed - data) > kMaxTextLineBytes)
                throw std::runtime_error("OBJ line exceeds 64 MiB");
            splitIntoChunks(data, lastFeed + 1, chunkBytes, chunks);
            readChunks(*geometry, chunks, corners, cancel);
            carried = std::size_t(end - (lastFeed + 1));
            carry.assign(lastFeed + 1, end);
        }
        if (carried > 0) {
            splitIntoChunks(carry.data(), carry.data() + carried, carried, chunks);
            readChunks(*geometry, chunks, corners, cancel);
        }
        throwIfCanceled(cancel);
        digestText = digest.finish(hashNs);
    }
    result.sha256 = digestText;
    result.details.insert(QStringLiteral("hashMs"), double(hashNs) / 1e6);
    result.details.insert(QStringLiteral("parseMs"), elapsedMs(timer));

    timer.restart();
    geometry->finalize(cancel, false);
    result.details.insert(QStringLiteral("normalsMs"), elapsedMs(timer));
    timer.restart();
    geometry->ensureLookup(cancel);
    result.details.insert(QStringLiteral("lookupMs"), elapsedMs(timer));

    result.objects.append(makeMeshObject(geometry, deviceBaseName(file), QStringLiteral("reference")));
    return result;
}

Result readObjFile(QIODevice& file, const CancelFlag& cancel)
{
    return readObjFileInChunks(file, cancel, kChunkBytes);
}

namespace {

QByteArrayView view(std::string_view token)
{
    return QByteArrayView(token.data(), qsizetype(token.size()));
}

// A 1-based or negative (relative) index of the editable reading, resolved against `count` items.
std::uint32_t resolveEditableIndex(std::string_view text, std::size_t count)
{
    bool ok = false;
    const qlonglong value = view(text).toLongLong(&ok, 10);
    if (!ok || value == 0)
        throw InvalidPolygon("Invalid OBJ index");
    const std::int64_t resolved = value > 0 ? std::int64_t(value) - 1 : std::int64_t(count) + std::int64_t(value);
    if (resolved < 0 || std::uint64_t(resolved) >= count)
        throw InvalidPolygon("OBJ index out of range");
    return std::uint32_t(resolved);
}

} // namespace

Result readEditableObj(QIODevice& file, const QString& path, Sha256Stream& stream, const CancelFlag& cancel)
{
    Result result;
    auto geometry = makeGeometry();
    auto topology = makeTopology();
    std::vector<std::pair<double, double>> textureCoordinates;
    std::vector<double> cornerCoordinates;
    bool cornerNamedTexture = false;

    ByteSource source(file, &stream, "OBJ read failed");
    std::vector<std::string_view> tokens;
    Polygon polygon;
    std::vector<std::pair<double, double>> faceCoordinates;
    std::string_view line;
    for (;;) {
        throwIfCanceled(cancel);
        if (!source.readLine(line, kMaxTextLineBytes, "OBJ line exceeds 64 MiB"))
            break;
        splitTokens(line, tokens);
        if (tokens.empty() || tokens.front().front() == '#')
            continue;
        const std::string_view kind = tokens.front();
        if (kind == "v") {
            if (tokens.size() < 4)
                throw std::runtime_error("Invalid OBJ vertex");
            float xyz[3];
            for (int i = 0; i < 3; ++i) {
                bool ok = false;
                xyz[i] = view(tokens[std::size_t(i) + 1]).toFloat(&ok);
                if (!ok || !std::isfinite(xyz[i]) || !(std::fabs(xyz[i]) < kCoordinateLimit))
                    throw std::runtime_error("Invalid OBJ coordinate");
            }
            geometry->vertices.push_back(Vertex{QVector3D(xyz[0], xyz[1], xyz[2]), QVector3D()});
        } else if (kind == "vt") {
            if (tokens.size() < 2)
                throw std::runtime_error("Invalid OBJ texture coordinate");
            double uv[2] = {0.0, 0.0};
            for (std::size_t i = 1; i < 3 && i < tokens.size() && tokens[i].front() != '#'; ++i) {
                bool ok = false;
                uv[i - 1] = view(tokens[i]).toDouble(&ok);
                if (!ok || !std::isfinite(uv[i - 1]))
                    throw std::runtime_error("Invalid OBJ texture coordinate");
            }
            textureCoordinates.emplace_back(uv[0], uv[1]);
        } else if (kind == "f") {
            polygon.clear();
            faceCoordinates.clear();
            for (std::size_t i = 1; i < tokens.size() && tokens[i].front() != '#'; ++i) {
                const std::string_view token = tokens[i];
                const std::size_t slash = token.find('/');
                polygon.push_back(resolveEditableIndex(token.substr(0, slash), geometry->vertices.size()));
                std::pair<double, double> uv{0.0, 0.0};
                if (slash != std::string_view::npos) {
                    std::string_view rest = token.substr(slash + 1);
                    rest = rest.substr(0, rest.find('/'));
                    if (!rest.empty()) {
                        uv = textureCoordinates[resolveEditableIndex(rest, textureCoordinates.size())];
                        cornerNamedTexture = true;
                    }
                }
                faceCoordinates.push_back(uv);
            }
            const std::vector<std::uint32_t> corners = appendTargetPolygon(*geometry, *topology, polygon, cancel);
            for (std::uint32_t corner : corners) {
                cornerCoordinates.push_back(faceCoordinates[corner].first);
                cornerCoordinates.push_back(faceCoordinates[corner].second);
            }
        }
        if (geometry->vertices.size() > kMaxListEntries || geometry->indices.size() > kMaxListEntries)
            throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
    }

    geometry->finalize(cancel, true);
    Object object;
    object.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    object.name = baseNameOf(path);
    object.role = QStringLiteral("target");
    object.geometry = geometry;
    object.topology = topology;
    if (cornerNamedTexture) {
        QJsonArray coordinates;
        CancelPoll poll(cancel);
        for (double value : cornerCoordinates) {
            poll();
            coordinates.append(value);
        }
        QJsonObject layer;
        layer.insert(QStringLiteral("id"), QStringLiteral("uv0"));
        layer.insert(QStringLiteral("name"), QStringLiteral("UVMap"));
        layer.insert(QStringLiteral("coordinates"), coordinates);
        layer.insert(QStringLiteral("constraints"), QJsonArray());
        topology->uvLayers.append(layer);
    }
    object.completeTopology(cancel);
    result.objects.append(object);
    return result;
}

} // namespace Retopo
