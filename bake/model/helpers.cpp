#include "bake/model/helpers.h"

#include "bake/model/layers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Bake {

void require(bool condition, const char* message)
{
    if (!condition)
        throw std::runtime_error(message);
}

void require(bool condition, const QString& message)
{
    if (!condition)
        throw std::runtime_error(message.toStdString());
}

void throwIfCanceled(const CancelFlag& cancel)
{
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw std::runtime_error("Canceled");
}

bool isWholeIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && d == std::floor(d) && d >= low && d <= high;
}

bool isNumberIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && d >= low && d <= high;
}

bool layerDomainMatches(const Layers::Snapshot& layers, const Document& document)
{
    for (const Layers::Stack& stack : layers.stacks)
        if (!document.matchesLayerStack(stack))
            return false;
    return true;
}

bool recoverLayerDomain(Document& document, const std::shared_ptr<const Layers::Snapshot>& layers,
                        const CancelFlag& cancel)
{
    if (!layers || layerDomainMatches(*layers, document))
        return true;
    struct Candidate {
        std::size_t object;
        int row;
        int column;
    };
    std::vector<Candidate> candidates;
    qint64 lowBytes = 0;
    for (std::size_t i = 0; i < document.objects.size(); ++i) {
        const Document::Object& object = document.objects[i];
        if (object.role != QLatin1String("low"))
            continue;
        lowBytes += object.mesh->data.size();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (object.matrix(r, c) == 0.0f)
                    candidates.push_back({i, r, c});
    }
    const std::size_t n = candidates.size();
    if (n == 0 || n > 12 || (lowBytes << n) > 67108864)
        return false;
    Document copy = document;
    for (std::uint32_t j = 0; j < (1u << n); ++j) {
        throwIfCanceled(cancel);
        for (std::size_t k = 0; k < n; ++k) {
            const Candidate& c = candidates[k];
            copy.objects[c.object].matrix(c.row, c.column) = (j >> k) & 1u ? -0.0f : 0.0f;
        }
        if (layerDomainMatches(*layers, copy)) {
            for (const Candidate& c : candidates)
                document.objects[c.object].matrix(c.row, c.column) = copy.objects[c.object].matrix(c.row, c.column);
            return true;
        }
    }
    return false;
}

QJsonObject objectsJson(const Document& document)
{
    QJsonObject result;
    if (document.source.contains(QLatin1String("id")))
        result.insert(QStringLiteral("id"), document.source.value(QLatin1String("id")));
    QJsonArray groups;
    for (const Document::Group& group : document.groups)
        groups.append(cageJson(group));
    QJsonArray objects;
    for (const Document::Object& object : document.objects) {
        QJsonArray matrix;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                matrix.append(double(object.matrix(r, c)));
        objects.append(QJsonObject{{QStringLiteral("id"), object.id},
                                   {QStringLiteral("name"), object.name},
                                   {QStringLiteral("role"), object.role},
                                   {QStringLiteral("group"), object.group},
                                   {QStringLiteral("visible"), object.visible},
                                   {QStringLiteral("customCage"), object.customCageJson()},
                                   {QStringLiteral("hasCustomCage"), object.customCage && !object.customCage->empty()},
                                   {QStringLiteral("matrix"), matrix},
                                   {QStringLiteral("triangles"), double(object.mesh ? object.mesh->triangleCount : 0)},
                                   {QStringLiteral("uv"), object.mesh ? object.mesh->uvView : QString()}});
    }
    result.insert(QStringLiteral("groups"), groups);
    result.insert(QStringLiteral("objects"), objects);
    result.insert(QStringLiteral("settings"), document.settings);
    return result;
}

QVector3D safeNormalized(const QVector3D& v)
{
    const float length = std::hypot(v.x(), v.y(), v.z());
    if (length > 1e-5f && length < std::numeric_limits<float>::max())
        return v.normalized();
    const float m = std::max({std::abs(v.x()), std::abs(v.y()), std::abs(v.z())});
    if (!(m > 0.0f) || !std::isfinite(m))
        return {};
    return (v / m).normalized();
}

QString trimmedText(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool isCleanName(const QString& name, int maxLength)
{
    if (name.isEmpty() || name.size() > maxLength)
        return false;
    for (QChar c : name)
        if (c.category() == QChar::Other_Control)
            return false;
    return name == trimmedText(name);
}

double readBevelValue(const QJsonObject& object, const QString& key, double maximum)
{
    const QJsonValue value = object.value(key);
    require(isNumberIn(value, 0, maximum), "Invalid bevel setting");
    return value.toDouble();
}

std::uint32_t readPositiveCount(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    require(isWholeIn(value, 1, 4294967295.0), QStringLiteral("Invalid ") + key);
    return std::uint32_t(value.toDouble());
}

bool isSafeOutputName(const QString& name)
{
    if (name.isEmpty() || name.size() > 128 || name == QLatin1String(".") || name == QLatin1String("..")
        || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    return true;
}

void requireMeshView(const Mesh& mesh, const QString& name, std::int64_t count, int componentCount,
                     const QString& componentType)
{
    const auto it = mesh.views.constFind(name);
    require(it != mesh.views.constEnd(), QStringLiteral("Missing ") + name);
    require(it->count == count && it->componentCount == componentCount && it->componentType == componentType,
            QStringLiteral("Invalid ") + name + QStringLiteral(" layout"));
}

} // namespace Bake
