// OBJ export of the Lows: one "o" group per Low with its vertices, first UV layer, per-corner normals and
// polygon faces, streamed through a 1 MiB buffer into a QSaveFile. The two comment lines at the top tell
// the program's own reader the file's up axis.

#include "retopo/workspace/mesh_export.h"

#include "geometry/corner_normals.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_axes.h"

#include <QSaveFile>

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Retopo {

namespace {

// %.9g of a finite, non-negative value.
qsizetype formatGeneral(char* out, std::size_t size, double value)
{
    const std::to_chars_result result = std::to_chars(out, out + size, value, std::chars_format::general, 9);
    if (result.ec != std::errc())
        throw std::runtime_error("Cannot format OBJ number");
    return result.ptr - out;
}

} // namespace

ObjWriter::ObjWriter(QIODevice& device)
    : device_(device)
{
    buffer_.reserve(blockSize + 128);
}

void ObjWriter::flushWhenFull()
{
    if (buffer_.size() > blockSize - 1)
        flush();
}

void ObjWriter::flush()
{
    if (buffer_.isEmpty())
        return;
    if (device_.write(buffer_) != buffer_.size())
        throw std::runtime_error("Cannot write OBJ file");
    buffer_.resize(0);
}

ObjWriter& ObjWriter::appendNumber(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits & 0x80000000u;
    const std::uint32_t exponent = (bits >> 23) & 0xffu;
    const std::uint32_t mantissa = bits & 0x7fffffu;
    if (negative)
        buffer_.append('-');
    if (exponent == 0xffu) {
        if (mantissa == 0)
            buffer_.append("inf");
        else if (negative && mantissa == 0x400000u)
            buffer_.append("nan(ind)");
        else if (mantissa & 0x400000u)
            buffer_.append("nan");
        else
            buffer_.append("nan(snan)");
    } else {
        char text[64];
        buffer_.append(text, formatGeneral(text, sizeof text, double(std::fabs(value))));
    }
    flushWhenFull();
    return *this;
}

ObjWriter& ObjWriter::appendNumber(double value)
{
    if (!std::isfinite(value))
        return appendNumber(float(value));
    if (std::signbit(value))
        buffer_.append('-');
    char text[64];
    buffer_.append(text, formatGeneral(text, sizeof text, std::fabs(value)));
    flushWhenFull();
    return *this;
}

ObjWriter& ObjWriter::appendText(QByteArrayView text)
{
    buffer_.append(text);
    flushWhenFull();
    return *this;
}

ObjWriter& ObjWriter::appendInteger(quint64 value)
{
    char text[24];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    buffer_.append(text, result.ptr - text);
    flushWhenFull();
    return *this;
}

QString writeObj(const QString& path, const std::vector<Object>& objects, const CancelFlag& cancel, int sceneAxis,
                 int sceneSign, int exportUpAxis)
{
    try {
        const auto [axis, sign] = resolveExportUpAxis(objects, sceneAxis, sceneSign, exportUpAxis);
        const QMatrix4x4 conversion = axisConversionMatrix(sceneAxis, sceneSign, axis, sign);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString();
        ObjWriter out(file);
        out.appendText("# Tarvox3D OBJ; world coordinates, metres; first UV layer\n# Tarvox3D up_axis=");
        const char header[] = {"XYZ"[axis], sign < 0 ? '-' : '+', '\n'};
        out.appendText(QByteArrayView(header, 3));
        auto canceled = [&cancel] {
            if (isCanceled(cancel))
                throw std::runtime_error("Export canceled");
        };
        quint64 vBase = 1;
        quint64 vtBase = 1;
        quint64 vnBase = 1;
        bool written = false;
        for (const Object& object : objects) {
            canceled();
            if (!object.topology || object.topology->faces.empty())
                continue;
            const Topology& topology = *object.topology;
            QString name = object.name;
            name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            out.appendText("o ").appendText(name.toUtf8()).appendText("\n");
            for (std::size_t i = 0; i < topology.positions.size(); ++i) {
                if (i % 4096 == 0)
                    canceled();
                const QVector3D p = conversion.map(topology.positions[i]);
                if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
                    throw std::runtime_error("Invalid OBJ position");
                out.appendText("v ").appendNumber(p.x()).appendText(" ").appendNumber(p.y()).appendText(" ");
                out.appendNumber(p.z()).appendText("\n");
            }
            std::size_t corners = 0;
            for (const Polygon& face : topology.faces)
                corners += face.size();
            const bool hasUv = !topology.uvLayers.isEmpty();
            if (hasUv) {
                const QJsonArray coordinates = topology.uvLayers.first().toObject().value(QLatin1String("coordinates")).toArray();
                if (std::size_t(coordinates.size()) != 2 * corners)
                    throw std::runtime_error("Incomplete OBJ UV layer");
                for (std::size_t c = 0; c < corners; ++c) {
                    if (c % 4096 == 0)
                        canceled();
                    const double u = coordinates.at(qsizetype(2 * c)).toDouble();
                    const double v = coordinates.at(qsizetype(2 * c + 1)).toDouble();
                    if (!std::isfinite(u) || !std::isfinite(v))
                        throw std::runtime_error("Invalid OBJ UV");
                    out.appendText("vt ").appendNumber(u).appendText(" ").appendNumber(v).appendText("\n");
                }
            }
            const CornerFloats normals = topologyCornerNormals(topology);
            if (std::size_t(normals.size()) != 3 * corners)
                throw std::runtime_error("Incomplete OBJ normals");
            for (std::size_t c = 0; c < corners; ++c) {
                if (c % 4096 == 0)
                    canceled();
                const QVector3D n = conversion.mapVector(QVector3D(float(normals.at(qsizetype(3 * c))),
                                                                   float(normals.at(qsizetype(3 * c + 1))),
                                                                   float(normals.at(qsizetype(3 * c + 2)))));
                // "nan" in a normal line is text no reader takes for a direction: refuse the file instead.
                if (!std::isfinite(n.x()) || !std::isfinite(n.y()) || !std::isfinite(n.z()))
                    throw std::runtime_error("Invalid OBJ normal");
                out.appendText("vn ").appendNumber(n.x()).appendText(" ").appendNumber(n.y()).appendText(" ");
                out.appendNumber(n.z()).appendText("\n");
            }
            quint64 corner = 0;
            for (const Polygon& face : topology.faces) {
                canceled();
                if (face.size() < 3)
                    throw std::runtime_error("Invalid OBJ polygon");
                out.appendText("f");
                for (const std::uint32_t index : face) {
                    if (index >= topology.positions.size())
                        throw std::runtime_error("Invalid OBJ vertex index");
                    out.appendText(" ").appendInteger(vBase + index).appendText("/");
                    if (hasUv)
                        out.appendInteger(vtBase + corner);
                    out.appendText("/").appendInteger(vnBase + corner);
                    ++corner;
                }
                out.appendText("\n");
            }
            vBase += topology.positions.size();
            vnBase += corners;
            if (hasUv)
                vtBase += corners;
            written = true;
        }
        if (!written)
            throw std::runtime_error("No editable meshes to export");
        canceled();
        out.flush();
        if (!file.commit())
            return file.errorString();
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace Retopo
