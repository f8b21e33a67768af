#include "geometry/corner_storage.h"

#include <QCborValue>
#include <QJsonValue>

#include <bit>

namespace Retopo {

using CornerStorage::ChunkSize;

namespace {

double entryValue(const CornerStorage::FloatChunk& chunk, std::size_t slot)
{
    if (chunk.integer[slot])
        return double(std::bit_cast<std::int64_t>(chunk.bits[slot]));
    return std::bit_cast<double>(chunk.bits[slot]);
}

} // namespace

CornerFloats::CornerFloats(const QJsonArray& values)
{
    store_.reserve(std::size_t(values.size()));
    for (const QJsonValue& value : values) {
        CornerStorage::FloatChunk& chunk = store_.grow();
        const std::size_t slot = (store_.count() - 1) % ChunkSize;
        // The CBOR form tells integers from doubles, which QJsonValue keeps apart but does not expose.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger()) {
            chunk.bits[slot] = std::bit_cast<std::uint64_t>(std::int64_t(number.toInteger()));
            chunk.integer[slot] = true;
        } else {
            chunk.bits[slot] = std::bit_cast<std::uint64_t>(value.toDouble());
            chunk.integer[slot] = false;
        }
    }
}

QJsonArray CornerFloats::toJson() const
{
    QJsonArray values;
    for (std::size_t i = 0; i < store_.count(); ++i) {
        const CornerStorage::FloatChunk& chunk = store_.chunkOf(i);
        const std::size_t slot = i % ChunkSize;
        if (chunk.integer[slot])
            values.append(QJsonValue(qint64(std::bit_cast<std::int64_t>(chunk.bits[slot]))));
        else
            values.append(QJsonValue(std::bit_cast<double>(chunk.bits[slot])));
    }
    return values;
}

double CornerFloats::at(qsizetype i) const
{
    if (i < 0 || std::size_t(i) >= store_.count())
        return 0.0;
    return entryValue(store_.chunkOf(std::size_t(i)), std::size_t(i) % ChunkSize);
}

void CornerFloats::set(qsizetype i, double value)
{
    CornerStorage::FloatChunk& chunk = store_.writableChunkOf(std::size_t(i));
    const std::size_t slot = std::size_t(i) % ChunkSize;
    chunk.bits[slot] = std::bit_cast<std::uint64_t>(value);
    chunk.integer[slot] = false;
}

void CornerFloats::append(double value)
{
    store_.grow();
    set(size() - 1, value);
}

void CornerFloats::appendFrom(const CornerFloats& other, qsizetype i)
{
    store_.grow();
    copyFrom(size() - 1, other, i);
}

void CornerFloats::copyFrom(qsizetype to, const CornerFloats& other, qsizetype i)
{
    if (i < 0 || i >= other.size()) {
        set(to, 0.0);
        return;
    }
    const CornerStorage::FloatChunk& from = other.store_.chunkOf(std::size_t(i));
    const std::size_t fromSlot = std::size_t(i) % ChunkSize;
    CornerStorage::FloatChunk& chunk = store_.writableChunkOf(std::size_t(to));
    const std::size_t slot = std::size_t(to) % ChunkSize;
    chunk.bits[slot] = from.bits[fromSlot];
    chunk.integer[slot] = from.integer[fromSlot];
}

void CornerFloats::resize(qsizetype n)
{
    const std::size_t old = store_.count();
    store_.setCount(std::size_t(n));
    for (std::size_t i = old; i < std::size_t(n); ++i)
        set(qsizetype(i), 0.0);
}

bool operator==(const CornerFloats& a, const CornerFloats& b)
{
    if (a.store_.count() != b.store_.count())
        return false;
    for (std::size_t i = 0; i < a.store_.count(); ++i) {
        // A chunk both arrays share holds the same values (chunks are copied before a write).
        if (i % ChunkSize == 0 && a.store_.sameChunk(b.store_, i)) {
            i += ChunkSize - 1;
            continue;
        }
        const CornerStorage::FloatChunk& x = a.store_.chunkOf(i);
        const CornerStorage::FloatChunk& y = b.store_.chunkOf(i);
        const std::size_t slot = i % ChunkSize;
        // Compared as QJsonValue compares numbers: integers exactly, anything else as doubles.
        if (x.integer[slot] && y.integer[slot]) {
            if (x.bits[slot] != y.bits[slot])
                return false;
        } else if (!(entryValue(x, slot) == entryValue(y, slot))) {
            return false;
        }
    }
    return true;
}

CornerFlags::CornerFlags(const QJsonArray& values)
{
    store_.reserve(std::size_t(values.size()));
    for (const QJsonValue& value : values)
        append(value.toBool());
}

QJsonArray CornerFlags::toJson() const
{
    QJsonArray values;
    for (std::size_t i = 0; i < store_.count(); ++i)
        values.append(store_.chunkOf(i).values[i % ChunkSize]);
    return values;
}

void CornerFlags::set(qsizetype i, bool value)
{
    store_.writableChunkOf(std::size_t(i)).values[std::size_t(i) % ChunkSize] = value;
}

void CornerFlags::resize(qsizetype n, bool value)
{
    const std::size_t old = store_.count();
    store_.setCount(std::size_t(n));
    for (std::size_t i = old; i < std::size_t(n); ++i)
        set(qsizetype(i), value);
}

bool operator==(const CornerFlags& a, const CornerFlags& b)
{
    if (a.store_.count() != b.store_.count())
        return false;
    for (std::size_t i = 0; i < a.store_.count(); ++i) {
        if (i % ChunkSize == 0 && a.store_.sameChunk(b.store_, i)) {
            i += ChunkSize - 1;
            continue;
        }
        if (a.store_.chunkOf(i).values[i % ChunkSize] != b.store_.chunkOf(i).values[i % ChunkSize])
            return false;
    }
    return true;
}

} // namespace Retopo
