// Typed arrays: long JSON arrays of numbers or booleans travel as packed little-endian values
// (plus shape codes for nested arrays) instead of JSON text.

#include "project/store/container.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace TarvoxProject {

namespace {

constexpr quint32 leafBit = 0x80000000u;
constexpr qint64 maxArrayElements = 2147483647;
constexpr qsizetype cancelStride = 65536;

bool isU32(double value)
{
    return value >= 0.0 && value <= 4294967295.0 && std::floor(value) == value && !(value == 0.0 && std::signbit(value));
}

bool finiteNumber(const QJsonValue& value)
{
    return value.isDouble() && std::isfinite(value.toDouble());
}

template <typename T>
T loadLittle(const char* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// The packed width of a typed array's values; 0 for an unknown type.
qsizetype widthOf(const QJsonValue& type)
{
    const QString name = type.toString();
    return name == QLatin1String("f64") ? 8 : name == QLatin1String("u32") ? 4 : name == QLatin1String("bool") ? 1 : 0;
}

QByteArray bytesOf(const std::vector<quint32>& words)
{
    return QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(words.size() * sizeof(quint32)));
}

} // namespace

struct Writer::Flattened {
    std::vector<quint32> codes;
    std::vector<double> values;
};

bool Writer::flatten(const QJsonArray& array, int depth, Flattened& out)
{
    if (depth >= maxShapeDepth || array.size() > maxArrayElements)
        return false;
    if (array.isEmpty() || !array.first().isArray()) {
        out.codes.push_back(leafBit | quint32(array.size()));
        for (const QJsonValue& element : array) {
            if (!finiteNumber(element))
                return false;
            out.values.push_back(element.toDouble());
        }
        return true;
    }
    out.codes.push_back(quint32(array.size()));
    for (const QJsonValue& element : array) {
        if (!element.isArray() || !flatten(element.toArray(), depth + 1, out))
            return false;
    }
    return true;
}

// Writes the values as "u32" when every one is an unsigned 32-bit integer, else as "f64";
// returns the typed-array object without `shape`.
QJsonObject Writer::writeNumbers(const std::vector<double>& values)
{
    bool allU32 = true;
    for (double value : values) {
        if (!isU32(value)) {
            allU32 = false;
            break;
        }
    }
    QByteArray bytes;
    if (allU32) {
        bytes.resize(qsizetype(values.size() * 4));
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i % cancelStride == 0)
                throwIfCanceled(cancel_);
            const quint32 word = quint32(values[i]);
            std::memcpy(bytes.data() + i * 4, &word, 4);
        }
    } else {
        bytes.resize(qsizetype(values.size() * 8));
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i % cancelStride == 0)
                throwIfCanceled(cancel_);
            std::memcpy(bytes.data() + i * 8, &values[i], 8);
        }
    }
    QJsonObject packed;
    packed.insert(QStringLiteral("$array"), writeBlob(bytes));
    packed.insert(QStringLiteral("type"), allU32 ? QStringLiteral("u32") : QStringLiteral("f64"));
    return packed;
}

QJsonValue Writer::pack(const QJsonValue& value, int depth)
{
    throwIfCanceled(cancel_);
    require(depth < maxJsonDepth, "Project state too deeply nested");
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = pack(it.value(), depth + 1);
        return object;
    }
    if (!value.isArray())
        return value;

    const QJsonArray array = value.toArray();
    if (!array.isEmpty() && array.first().isArray()) {
        Flattened flat;
        if (flatten(array, 0, flat) && flat.values.size() >= std::size_t(minPackedValues)) {
            QJsonObject packed = writeNumbers(flat.values);
            packed.insert(QStringLiteral("shape"), writeBlob(bytesOf(flat.codes)));
            return packed;
        }
    }

    if (array.size() >= minPackedValues) {
        bool numbers = true;
        bool booleans = true;
        for (const QJsonValue& element : array) {
            numbers = numbers && finiteNumber(element);
            booleans = booleans && element.isBool();
            if (!numbers && !booleans)
                break;
        }
        if (numbers) {
            std::vector<double> values;
            values.reserve(std::size_t(array.size()));
            for (const QJsonValue& element : array)
                values.push_back(element.toDouble());
            return writeNumbers(values);
        }
        if (booleans) {
            QByteArray bytes(array.size(), '\0');
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (i % cancelStride == 0)
                    throwIfCanceled(cancel_);
                bytes[i] = array.at(i).toBool() ? 1 : 0;
            }
            QJsonObject packed;
            packed.insert(QStringLiteral("$array"), writeBlob(bytes));
            packed.insert(QStringLiteral("type"), QStringLiteral("bool"));
            return packed;
        }
    }

    QJsonArray result;
    for (const QJsonValue& element : array)
        result.append(pack(element, depth + 1));
    return result;
}

qint64 heldBytes(const QJsonValue& value)
{
    // Each term is at most 17 × 64 GiB; the sum stops where callers may still add up several sums.
    constexpr qint64 ceiling = std::numeric_limits<qint64>::max() / 64;
    // What one JSON value takes in an array (Qt keeps every element in 16 bytes).
    constexpr qint64 jsonValueBytes = 16;
    qint64 sum = 0;
    const auto add = [&](qint64 bytes) { sum = std::min(ceiling, sum + bytes); };
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            add(heldBytes(element));
        return sum;
    }
    if (!value.isObject())
        return 0;
    const QJsonObject object = value.toObject();
    if (object.contains(QLatin1String("$array"))) {
        // Unpacking reads the values' and the shape's blobs, and nothing else of the object.
        const qint64 bytes = std::max<qint64>(declaredLength(object.value(QLatin1String("$array")).toObject()), 0);
        const qsizetype width = widthOf(object.value(QLatin1String("type")));
        add(bytes);
        if (width > 0)
            add(bytes / width * jsonValueBytes);
        add(std::max<qint64>(declaredLength(object.value(QLatin1String("shape")).toObject()), 0));
        return sum;
    }
    if (object.contains(QLatin1String("$blob")))
        add(std::max<qint64>(declaredLength(object), 0));
    // A reference may hold others (a geometry's corner colours).
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        add(heldBytes(it.value()));
    return sum;
}

namespace {

struct ShapeRebuild {
    const std::vector<quint32>& codes;
    const QJsonArray& values;
    std::size_t code = 0;
    qsizetype value = 0;

    QJsonArray rebuild(int depth)
    {
        require(depth < maxShapeDepth && code < codes.size(), "Invalid nested array shape");
        const quint32 word = codes[code++];
        QJsonArray array;
        if (word & leafBit) {
            const qsizetype count = qsizetype(word & ~leafBit);
            require(count <= values.size() - value, "Numeric array shape overflow");
            for (qsizetype i = 0; i < count; ++i)
                array.append(values.at(value++));
            return array;
        }
        require(std::size_t(word) <= codes.size() - code, "Nested array shape overflow");
        for (quint32 i = 0; i < word; ++i)
            array.append(rebuild(depth + 1));
        return array;
    }
};

} // namespace

QJsonValue Reader::unpack(const QJsonValue& value, int depth)
{
    bool changed = false;
    return unpack(value, depth, changed);
}

QJsonValue Reader::unpack(const QJsonValue& value, int depth, bool& changed)
{
    throwIfCanceled(cancel_);
    require(depth < maxJsonDepth, "Project state too deeply nested");
    // Containers are written to only where a typed array was replaced: a section of tens of
    // thousands of blob references holds none, and rewriting it would copy every one of them.
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            bool inner = false;
            QJsonValue unpacked = unpack(array.at(i), depth + 1, inner);
            if (inner) {
                array.replace(i, unpacked);
                changed = true;
            }
        }
        return array;
    }
    if (!value.isObject())
        return value;

    QJsonObject object = value.toObject();
    if (!object.contains(QStringLiteral("$array"))) {
        std::vector<std::pair<QString, QJsonValue>> replaced;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            bool inner = false;
            QJsonValue unpacked = unpack(it.value(), depth + 1, inner);
            if (inner)
                replaced.emplace_back(it.key(), std::move(unpacked));
        }
        for (auto& [key, unpacked] : replaced)
            object.insert(key, unpacked);
        changed = changed || !replaced.empty();
        return object;
    }
    changed = true;

    const QByteArray bytes = readBlob(object.value(QStringLiteral("$array")).toObject());
    const qsizetype width = widthOf(object.value(QStringLiteral("type")));
    require(width != 0, "Unknown array type");
    require(bytes.size() % width == 0, "Invalid array length");

    const qsizetype count = bytes.size() / width;
    QJsonArray flat;
    const char* in = bytes.constData();
    for (qsizetype i = 0; i < count; ++i) {
        if (i % cancelStride == 0)
            throwIfCanceled(cancel_);
        if (width == 1) {
            const unsigned char byte = static_cast<unsigned char>(in[i]);
            require(byte <= 1, "Invalid boolean");
            flat.append(byte == 1);
        } else if (width == 8) {
            const double number = loadLittle<double>(in + i * 8);
            require(std::isfinite(number), "Non-finite project value");
            flat.append(number);
        } else {
            flat.append(qint64(loadLittle<quint32>(in + i * 4)));
        }
    }

    if (!object.contains(QStringLiteral("shape")))
        return flat;

    const QByteArray shapeBytes = readBlob(object.value(QStringLiteral("shape")).toObject());
    require(shapeBytes.size() % 4 == 0, "Invalid numeric array shape");
    std::vector<quint32> codes(std::size_t(shapeBytes.size() / 4));
    if (!codes.empty())
        std::memcpy(codes.data(), shapeBytes.constData(), std::size_t(shapeBytes.size()));
    ShapeRebuild shape{codes, flat};
    QJsonArray nested = shape.rebuild(0);
    require(shape.code == codes.size() && shape.value == flat.size(), "Numeric array shape mismatch");
    return nested;
}

} // namespace TarvoxProject
