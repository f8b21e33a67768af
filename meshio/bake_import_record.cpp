#include "meshio/bake_import_record.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <limits>

namespace Bake {

namespace {

// Pads to a multiple of 4, makes room for `bytes` more and returns the view's offset.
qsizetype startView(QByteArray& buffer, qsizetype bytes)
{
    while (buffer.size() % 4 != 0)
        buffer.append('\0');
    const qsizetype offset = buffer.size();
    buffer.resize(offset + bytes);
    return offset;
}

void storeDescriptor(QJsonObject& views, const QString& name, qsizetype offset, qsizetype length,
                     const QString& componentType, int componentCount, std::size_t elements)
{
    QJsonObject descriptor;
    descriptor.insert(QStringLiteral("byteOffset"), qint64(offset));
    descriptor.insert(QStringLiteral("byteLength"), qint64(length));
    descriptor.insert(QStringLiteral("componentType"), componentType);
    descriptor.insert(QStringLiteral("componentCount"), componentCount);
    descriptor.insert(QStringLiteral("count"), qint64(componentCount > 0 ? elements / std::size_t(componentCount) : 0));
    views.insert(name, descriptor);
}

template <typename T>
void appendWords(QByteArray& buffer, QJsonObject& views, const QString& name, std::span<const T> values,
                 int componentCount, const QString& componentType)
{
    static_assert(sizeof(T) == 4);
    const qsizetype offset = startView(buffer, qsizetype(values.size() * 4));
    // Little-endian hosts only: the values go in unchanged.
    if (!values.empty())
        std::memcpy(buffer.data() + offset, values.data(), values.size() * 4);
    storeDescriptor(views, name, offset, qsizetype(values.size() * 4), componentType, componentCount, values.size());
}

template <typename T, typename Byte>
void appendBytes(QByteArray& buffer, QJsonObject& views, const QString& name, std::span<const T> values,
                 int componentCount, Byte toByte)
{
    const qsizetype offset = startView(buffer, qsizetype(values.size()));
    char* out = buffer.data() + offset;
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = char(toByte(values[i]));
    storeDescriptor(views, name, offset, qsizetype(values.size()), QStringLiteral("uint8"), componentCount,
                    values.size());
}

// Truncation toward zero to a 64-bit integer, defined for every float (NaN reads as 0, out-of-range
// values saturate) so that no input can reach undefined behaviour.
std::int64_t truncated(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9.2233720368547758e18f)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18f)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(value);
}

} // namespace

void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name,
                      std::span<const std::uint32_t> values, int componentCount, const QString& componentType)
{
    if (componentType == QLatin1String("uint8"))
        appendBytes(buffer, views, name, values, componentCount, [](std::uint32_t v) { return std::uint8_t(v); });
    else
        appendWords(buffer, views, name, values, componentCount, componentType);
}

void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name, std::span<const float> values,
                      int componentCount, const QString& componentType)
{
    if (componentType == QLatin1String("uint8"))
        appendBytes(buffer, views, name, values, componentCount,
                    [](float v) { return std::uint8_t(std::uint64_t(truncated(v))); });
    else
        appendWords(buffer, views, name, values, componentCount, componentType);
}

void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name,
                      std::span<const std::uint32_t> values, int componentCount, bool asFloat)
{
    if (!asFloat) {
        appendWords(buffer, views, name, values, componentCount, QStringLiteral("uint32"));
        return;
    }
    std::vector<float> converted(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        converted[i] = float(values[i]);
    appendWords(buffer, views, name, std::span<const float>(converted), componentCount, QStringLiteral("float32"));
}

void appendBufferView(QByteArray& buffer, QJsonObject& views, const QString& name, std::span<const float> values,
                      int componentCount, bool asFloat)
{
    if (asFloat) {
        appendWords(buffer, views, name, values, componentCount, QStringLiteral("float32"));
        return;
    }
    std::vector<std::uint32_t> converted(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        converted[i] = std::uint32_t(std::uint64_t(truncated(values[i])));
    appendWords(buffer, views, name, std::span<const std::uint32_t>(converted), componentCount,
                QStringLiteral("uint32"));
}

NameRole nameRole(const QString& name)
{
    static const QRegularExpression suffix(QStringLiteral("(.+?)[._](low|high|lp|hp|cage)((?:[._]\\d+)*)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = suffix.match(name);
    NameRole result;
    if (!match.hasMatch()) {
        result.role = QStringLiteral("low");
        result.group = name.toCaseFolded();
        return result;
    }
    result.fromSuffix = true;
    result.group = match.captured(1).toCaseFolded();
    const QString role = match.captured(2).toLower();
    if (role == QLatin1String("lp"))
        result.role = QStringLiteral("low");
    else if (role == QLatin1String("hp"))
        result.role = QStringLiteral("high");
    else
        result.role = role;
    return result;
}

QString materialUvViewName(const QString& uvSetName)
{
    return QStringLiteral("materialUV-")
        + QString::fromLatin1(QCryptographicHash::hash(uvSetName.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QJsonObject importSceneRoot(const QString& sourcePath, const QJsonArray& materials, const QJsonArray& meshes,
                            const QJsonArray& objects, const QJsonArray& buffers)
{
    QJsonObject root;
    root.insert(QStringLiteral("format"), QStringLiteral("Tarvox_BakeFiles"));
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("id"), sourcePath);
    root.insert(QStringLiteral("coordinates"), QJsonObject{{QStringLiteral("metersPerUnit"), 1}});
    root.insert(QStringLiteral("materials"), materials);
    root.insert(QStringLiteral("meshes"), meshes);
    root.insert(QStringLiteral("objects"), objects);
    root.insert(QStringLiteral("buffers"), buffers);
    return root;
}

} // namespace Bake
