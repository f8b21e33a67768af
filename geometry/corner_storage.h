#pragma once

#include <QJsonArray>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Retopo {

namespace CornerStorage {

// Entries per chunk. Copies of an array share every chunk; a write clones just the chunk it lands
// in, so editing a few corners of a big mesh costs a few chunks rather than the whole array.
inline constexpr std::size_t ChunkSize = 4096;

template <typename Chunk>
class Chunks {
public:
    std::size_t count() const { return size_; }
    const Chunk& chunkOf(std::size_t index) const { return *chunks_[index / ChunkSize]; }
    bool sameChunk(const Chunks& other, std::size_t index) const
    {
        const std::size_t c = index / ChunkSize;
        return c < chunks_.size() && c < other.chunks_.size() && chunks_[c] == other.chunks_[c];
    }
    // The chunk holding `index`, cloned first when another array still uses it.
    Chunk& writableChunkOf(std::size_t index)
    {
        std::shared_ptr<Chunk>& chunk = chunks_[index / ChunkSize];
        if (chunk.use_count() != 1)
            chunk = std::make_shared<Chunk>(*chunk);
        return *chunk;
    }
    // Makes room for one more entry and returns the chunk it goes in.
    Chunk& grow()
    {
        if (size_ == chunks_.size() * ChunkSize)
            chunks_.push_back(std::make_shared<Chunk>());
        return writableChunkOf(size_++);
    }
    // Drops entries beyond `n`; growing leaves the new entries unset, to be written by the caller.
    void setCount(std::size_t n)
    {
        const std::size_t needed = (n + ChunkSize - 1) / ChunkSize;
        if (needed < chunks_.size())
            chunks_.resize(needed);
        while (chunks_.size() < needed)
            chunks_.push_back(std::make_shared<Chunk>());
        size_ = n;
    }
    void reserve(std::size_t n) { chunks_.reserve((n + ChunkSize - 1) / ChunkSize); }
    void clear()
    {
        chunks_.clear();
        size_ = 0;
    }

private:
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

struct FloatChunk {
    // A double, or an integer when the matching bit of `integer` is set: numbers read from JSON keep
    // their integer form so that writing them back gives the same bytes.
    std::array<std::uint64_t, ChunkSize> bits{};
    std::bitset<ChunkSize> integer;
};

struct FlagChunk {
    std::array<bool, ChunkSize> values{};
};

} // namespace CornerStorage

// A flat array of numbers (three per corner for normals) in the form of a JSON number array.
// Reads and writes are O(1); copies share storage until written.
class CornerFloats {
public:
    CornerFloats() = default;
    // Non-number values read as 0, as QJsonValue::toDouble gives them.
    CornerFloats(const QJsonArray& values);
    QJsonArray toJson() const;

    qsizetype size() const { return qsizetype(store_.count()); }
    bool isEmpty() const { return store_.count() == 0; }
    // The value of entry i; 0 beyond the end.
    double at(qsizetype i) const;
    void set(qsizetype i, double value);
    void append(double value);
    // Appends entry i of `other` exactly, in the number form it has there.
    void appendFrom(const CornerFloats& other, qsizetype i);
    void copyFrom(qsizetype to, const CornerFloats& other, qsizetype i);
    // New entries are 0.
    void resize(qsizetype n);
    void reserve(qsizetype n) { store_.reserve(std::size_t(n)); }
    void clear() { store_.clear(); }

    // Whether entry i of both arrays lives in one shared chunk.
    bool sharesChunk(const CornerFloats& other, qsizetype i) const { return store_.sameChunk(other.store_, std::size_t(i)); }

    friend bool operator==(const CornerFloats& a, const CornerFloats& b);
    friend bool operator!=(const CornerFloats& a, const CornerFloats& b) { return !(a == b); }

private:
    CornerStorage::Chunks<CornerStorage::FloatChunk> store_;
};

// A flat array of booleans (one per corner) in the form of a JSON bool array.
class CornerFlags {
public:
    CornerFlags() = default;
    // Non-bool values read as false, as QJsonValue::toBool gives them.
    CornerFlags(const QJsonArray& values);
    QJsonArray toJson() const;

    qsizetype size() const { return qsizetype(store_.count()); }
    bool isEmpty() const { return store_.count() == 0; }
    // The value of entry i; false beyond the end.
    bool at(qsizetype i) const
    {
        if (i < 0 || std::size_t(i) >= store_.count())
            return false;
        return store_.chunkOf(std::size_t(i)).values[std::size_t(i) % CornerStorage::ChunkSize];
    }
    void set(qsizetype i, bool value);
    void append(bool value)
    {
        CornerStorage::FlagChunk& chunk = store_.grow();
        chunk.values[(store_.count() - 1) % CornerStorage::ChunkSize] = value;
    }
    void appendFrom(const CornerFlags& other, qsizetype i) { append(other.at(i)); }
    void copyFrom(qsizetype to, const CornerFlags& other, qsizetype i) { set(to, other.at(i)); }
    // New entries take `value`.
    void resize(qsizetype n, bool value = false);
    void reserve(qsizetype n) { store_.reserve(std::size_t(n)); }
    void clear() { store_.clear(); }

    bool sharesChunk(const CornerFlags& other, qsizetype i) const { return store_.sameChunk(other.store_, std::size_t(i)); }

    friend bool operator==(const CornerFlags& a, const CornerFlags& b);
    friend bool operator!=(const CornerFlags& a, const CornerFlags& b) { return !(a == b); }

private:
    CornerStorage::Chunks<CornerStorage::FlagChunk> store_;
};

} // namespace Retopo
