#include "meshio/ply_reader.h"

#include "geometry/triangulate.h"
#include "meshio/text_tokens.h"

#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Retopo {

namespace {

constexpr std::size_t kMaxHeaderLines = 4096;
constexpr std::uint32_t kMaxElementCount = 2147483647;
// Records of the fast path read between two looks at the cancel flag.
constexpr std::size_t kFastChunkItems = 8192;
constexpr double kFloatMax = 3.4028234663852886e38;

enum class PlyFormat { Ascii, BinaryLittle, BinaryBig };

struct PlyProperty {
    std::string name;
    bool list = false;
    PlyScalar countType = PlyScalar::Uint8;
    PlyScalar valueType = PlyScalar::Float32;
};

struct PlyElement {
    std::string name;
    std::uint32_t count = 0;
    std::vector<PlyProperty> properties;
};

struct PlyHeader {
    PlyFormat format = PlyFormat::Ascii;
    std::vector<PlyElement> elements;
};

std::size_t scalarBytes(PlyScalar type)
{
    switch (type) {
    case PlyScalar::Int8:
    case PlyScalar::Uint8:
        return 1;
    case PlyScalar::Int16:
    case PlyScalar::Uint16:
        return 2;
    case PlyScalar::Int32:
    case PlyScalar::Uint32:
    case PlyScalar::Float32:
        return 4;
    case PlyScalar::Float64:
        return 8;
    }
    return 1;
}

template <typename T>
T loadValue(const char* bytes, bool bigEndian)
{
    std::array<char, sizeof(T)> raw;
    std::memcpy(raw.data(), bytes, sizeof(T));
    if (bigEndian != (std::endian::native == std::endian::big))
        std::reverse(raw.begin(), raw.end());
    T value;
    std::memcpy(&value, raw.data(), sizeof(T));
    return value;
}

std::uint32_t loadLittleUint32(const char* bytes)
{
    return loadValue<std::uint32_t>(bytes, false);
}

float loadLittleFloat(const char* bytes)
{
    return loadValue<float>(bytes, false);
}

PlyHeader readHeader(ByteSource& source)
{
    constexpr const char* truncated = "Unsupported or truncated PLY header";
    std::string_view line;
    if (!source.readLine(line, kMaxTextLineBytes, "Invalid PLY signature"))
        throw std::runtime_error("Invalid PLY signature");
    std::vector<std::string_view> tokens;
    splitTokens(line, tokens);
    if (tokens.size() != 1 || tokens.front() != "ply")
        throw std::runtime_error("Invalid PLY signature");

    PlyHeader header;
    std::string format;
    bool ended = false;
    for (std::size_t n = 0; n < kMaxHeaderLines; ++n) {
        if (!source.readLine(line, kMaxTextLineBytes, truncated))
            break;
        splitTokens(line, tokens);
        if (tokens.empty())
            continue;
        const std::string_view keyword = tokens.front();
        if (keyword == "end_header") {
            ended = true;
            break;
        }
        if (keyword == "format") {
            if (tokens.size() != 3 || tokens[2] != "1.0")
                throw std::runtime_error("Unsupported PLY version");
            format = std::string(tokens[1]);
        } else if (keyword == "element") {
            if (tokens.size() != 3)
                throw std::runtime_error("Invalid PLY element");
            bool ok = false;
            const qulonglong count = QByteArrayView(tokens[2].data(), qsizetype(tokens[2].size())).toULongLong(&ok, 10);
            if (!ok || count > kMaxElementCount)
                throw std::runtime_error("Invalid PLY element count");
            header.elements.push_back(PlyElement{std::string(tokens[1]), std::uint32_t(count), {}});
        } else if (keyword == "property") {
            if (header.elements.empty() || (tokens.size() != 3 && tokens.size() != 5))
                throw std::runtime_error("Invalid PLY property");
            PlyProperty property;
            if (tokens[1] == "list") {
                if (tokens.size() != 5)
                    throw std::runtime_error("Invalid PLY list");
                property.list = true;
                property.countType = plyScalarType(tokens[2]);
                property.valueType = plyScalarType(tokens[3]);
                property.name = std::string(tokens[4]);
            } else {
                if (tokens.size() != 3)
                    throw std::runtime_error("Invalid PLY scalar");
                property.valueType = plyScalarType(tokens[1]);
                property.name = std::string(tokens[2]);
            }
            header.elements.back().properties.push_back(std::move(property));
        }
    }
    if (!ended)
        throw std::runtime_error(truncated);
    if (format == "ascii")
        header.format = PlyFormat::Ascii;
    else if (format == "binary_little_endian")
        header.format = PlyFormat::BinaryLittle;
    else if (format == "binary_big_endian")
        header.format = PlyFormat::BinaryBig;
    else
        throw std::runtime_error(truncated);

    for (const PlyElement& element : header.elements) {
        bool seen = false;
        for (const PlyProperty& property : element.properties) {
            if (property.name != "corner_colors")
                continue;
            if (element.name != "face" || seen || !property.list || property.countType != PlyScalar::Uint8
                || property.valueType != PlyScalar::Float32)
                throw std::runtime_error("Invalid PLY corner color declaration");
            seen = true;
        }
    }
    return header;
}

std::uint64_t minimumDataBytes(const PlyHeader& header)
{
    std::uint64_t total = 0;
    for (const PlyElement& element : header.elements) {
        std::uint64_t perItem = 0;
        for (const PlyProperty& property : element.properties) {
            if (header.format == PlyFormat::Ascii)
                perItem += 1;
            else
                perItem += scalarBytes(property.list ? property.countType : property.valueType);
        }
        total += perItem * element.count;
    }
    return total;
}

bool isScalarFloat(const PlyProperty& property, const char* name)
{
    return property.name == name && !property.list && property.valueType == PlyScalar::Float32;
}

// Whether the file has one of the binary layouts of large meshes that are read without decoding property
// by property: triangles, with corner colours or without, or quads without; returns the corners of a face
// (0 for neither) and sets `colors` when the faces carry corner colours.
int fastLayoutCorners(const PlyHeader& header, std::uint64_t dataBytes, bool& colors)
{
    if (header.format != PlyFormat::BinaryLittle || header.elements.size() != 2)
        return 0;
    const PlyElement& vertex = header.elements[0];
    const PlyElement& face = header.elements[1];
    if (vertex.name != "vertex" || face.name != "face" || vertex.properties.size() != 3)
        return 0;
    if (!isScalarFloat(vertex.properties[0], "x") || !isScalarFloat(vertex.properties[1], "y")
        || !isScalarFloat(vertex.properties[2], "z"))
        return 0;
    if (face.properties.empty() || face.properties.size() > 2)
        return 0;
    const PlyProperty& corners = face.properties[0];
    if (corners.name != "vertex_indices" || !corners.list || corners.countType != PlyScalar::Uint8
        || corners.valueType != PlyScalar::Uint32)
        return 0;
    colors = face.properties.size() == 2;
    if (colors) {
        const PlyProperty& colorList = face.properties[1];
        if (colorList.name != "corner_colors" || !colorList.list || colorList.countType != PlyScalar::Uint8
            || colorList.valueType != PlyScalar::Float32)
            return 0;
    }
    const std::uint64_t vertexBytes = 12 * std::uint64_t(vertex.count);
    if (dataBytes == vertexBytes + (colors ? 62 : 13) * std::uint64_t(face.count))
        return 3;
    return !colors && dataBytes == vertexBytes + 17 * std::uint64_t(face.count) ? 4 : 0;
}

// Returns false when a face record has another corner count than the layout's: the caller then starts
// over with the general reader.
bool readFastPath(ByteSource& source, Geometry& geometry, const PlyHeader& header, int corners, bool colors,
                  const CancelFlag& cancel, FaceMode mode)
{
    const std::uint32_t vertexCount = header.elements[0].count;
    const std::uint32_t faceCount = header.elements[1].count;
    const bool quads = corners == 4;
    if (!quads && (faceCount > 715827882u || (mode == FaceMode::Strict && faceCount > 357913941u)))
        throw std::runtime_error("Mesh exceeds 32-bit geometry representation");

    // The counts were matched exactly against the bytes of the file, so these reservations are backed;
    // none goes past the 32-bit limit of the lists, where the read fails.
    constexpr std::size_t listLimit = 2147483648u;
    geometry.vertices.reserve(vertexCount);
    geometry.indices.reserve(std::min(3 * std::size_t(corners - 2) * faceCount, listLimit));
    if (colors)
        geometry.cornerColors.reserve(3 * std::size_t(faceCount));
    if (mode == FaceMode::Strict)
        geometry.edges.reserve(std::min(2 * std::size_t(corners) * faceCount, listLimit));

    for (std::uint32_t first = 0; first < vertexCount; first += kFastChunkItems) {
        throwIfCanceled(cancel);
        const std::size_t items = std::min<std::size_t>(kFastChunkItems, vertexCount - first);
        const char* data = source.take(items * 12);
        if (!data)
            throw std::runtime_error("Truncated binary PLY");
        for (std::size_t i = 0; i < items; ++i, data += 12) {
            const float x = loadLittleFloat(data), y = loadLittleFloat(data + 4), z = loadLittleFloat(data + 8);
            // Quad files report a coordinate that is not a number as the general reader does.
            if (quads && !(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)))
                throw std::runtime_error("Invalid or truncated binary PLY");
            geometry.addVertex(x, y, z);
        }
    }

    const std::size_t recordBytes = quads ? 17 : (colors ? 62 : 13);
    Polygon quad(4);
    for (std::uint32_t first = 0; first < faceCount; first += kFastChunkItems) {
        throwIfCanceled(cancel);
        const std::size_t items = std::min<std::size_t>(kFastChunkItems, faceCount - first);
        const char* data = source.take(items * recordBytes);
        if (!data)
            throw std::runtime_error("Truncated binary PLY");
        for (std::size_t i = 0; i < items; ++i, data += recordBytes) {
            if (static_cast<unsigned char>(data[0]) != corners)
                return false;
            if (quads) {
                // Checked and appended as the general reader does.
                for (int k = 0; k < 4; ++k) {
                    quad[std::size_t(k)] = loadLittleUint32(data + 1 + 4 * k);
                    if (quad[std::size_t(k)] > 2147483647u)
                        throw std::runtime_error("Invalid PLY count or index");
                }
                appendFace(geometry, quad, mode, cancel);
                if (geometry.indices.size() > 2147483647u)
                    throw std::runtime_error("Mesh exceeds 32-bit triangle representation");
                continue;
            }
            const std::uint32_t a = loadLittleUint32(data + 1);
            const std::uint32_t b = loadLittleUint32(data + 5);
            const std::uint32_t c = loadLittleUint32(data + 9);
            QVector4D rgba[3];
            if (colors) {
                if (static_cast<unsigned char>(data[13]) != 12)
                    throw std::runtime_error("Invalid PLY corner color count");
                float values[12];
                for (int k = 0; k < 12; ++k) {
                    values[k] = loadLittleFloat(data + 14 + 4 * k);
                    if (!std::isfinite(values[k]))
                        throw std::runtime_error("Invalid PLY corner color");
                }
                for (int k = 0; k < 3; ++k)
                    rgba[k] = QVector4D(values[4 * k], values[4 * k + 1], values[4 * k + 2], values[4 * k + 3]);
            }
            if (mode == FaceMode::Strict) {
                if (a >= vertexCount || b >= vertexCount || c >= vertexCount)
                    throw InvalidPolygon("Face index out of range");
                if (a == b || b == c || a == c)
                    throw InvalidPolygon("Repeated face vertex");
                geometry.indices.insert(geometry.indices.end(), {a, b, c});
                geometry.edges.insert(geometry.edges.end(), {a, b, b, c, c, a});
                if (colors)
                    geometry.cornerColors.insert(geometry.cornerColors.end(), {rgba[0], rgba[1], rgba[2]});
            } else {
                const std::size_t before = geometry.indices.size();
                geometry.appendTriangle(a, b, c);
                if (colors && geometry.indices.size() != before)
                    geometry.cornerColors.insert(geometry.cornerColors.end(), {rgba[0], rgba[1], rgba[2]});
            }
        }
    }
    return true;
}

bool isIntegral(double value, double maximum)
{
    return value >= 0.0 && value <= maximum && std::floor(value) == value;
}

void readGeneral(ByteSource& source, Geometry& geometry, const PlyHeader& header, std::uint64_t dataBytes,
                 const CancelFlag& cancel, FaceMode mode)
{
    const bool ascii = header.format == PlyFormat::Ascii;
    std::optional<MeshTextReader> text;
    if (ascii)
        text.emplace(source);
    PlyBinaryStream binary(source, header.format == PlyFormat::BinaryBig);
    auto readValue = [&](PlyScalar type) { return ascii ? text->number() : readPlyProperty(binary, type); };

    bool seenVertex = false;
    bool seenFace = false;
    Polygon polygon;
    std::vector<float> colorValues;
    for (const PlyElement& element : header.elements) {
        const bool isVertex = element.name == "vertex";
        const bool isFace = element.name == "face";
        if (isVertex) {
            if (seenVertex)
                throw std::runtime_error("Duplicate PLY vertex element");
            seenVertex = true;
        } else if (isFace) {
            if (!seenVertex)
                throw std::runtime_error("PLY faces must follow vertices");
            seenFace = true;
        }

        // Where the properties the reader uses sit within an item.
        int xyz[3] = {-1, -1, -1};
        int cornerList = -1;
        int colorList = -1;
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            const PlyProperty& property = element.properties[p];
            if (isVertex && !property.list) {
                const char* names[3] = {"x", "y", "z"};
                for (int k = 0; k < 3; ++k) {
                    if (property.name == names[k] && xyz[k] < 0)
                        xyz[k] = int(p);
                }
            }
            if (isFace && property.list) {
                if ((property.name == "vertex_indices" || property.name == "vertex_index") && cornerList < 0)
                    cornerList = int(p);
                else if (property.name == "corner_colors" && colorList < 0)
                    colorList = int(p);
            }
        }
        if (element.count == 0)
            continue;
        if (isVertex && (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0))
            throw std::runtime_error("PLY vertex requires x/y/z");
        if (isFace && cornerList < 0)
            throw std::runtime_error("PLY face requires vertex_indices");
        // An element without properties holds no bytes: nothing to read for any of its items.
        if (element.properties.empty())
            continue;
        if (isVertex) {
            // Never reserve more memory than the rest of the file holds bytes.
            geometry.vertices.reserve(std::min<std::uint64_t>(element.count, dataBytes / sizeof(Vertex)));
        }

        double position[3] = {0.0, 0.0, 0.0};
        for (std::uint32_t item = 0; item < element.count; ++item) {
            if (item % 4096 == 0)
                throwIfCanceled(cancel);
            polygon.clear();
            colorValues.clear();
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const PlyProperty& property = element.properties[p];
                if (!property.list) {
                    const double value = readValue(property.valueType);
                    for (int k = 0; k < 3; ++k) {
                        if (xyz[k] == int(p))
                            position[k] = value;
                    }
                    continue;
                }
                const double countValue = readValue(property.countType);
                if (!isIntegral(countValue, 1000000.0))
                    throw std::runtime_error("Invalid PLY count or index");
                const std::uint32_t count = std::uint32_t(countValue);
                if (int(p) == cornerList) {
                    if (count > 4096)
                        throw std::runtime_error("PLY face exceeds 4096 corners");
                    for (std::uint32_t k = 0; k < count; ++k) {
                        const double index = readValue(property.valueType);
                        if (!isIntegral(index, 2147483647.0))
                            throw std::runtime_error("Invalid PLY count or index");
                        polygon.push_back(std::uint32_t(index));
                    }
                } else if (int(p) == colorList) {
                    if (count > 16384)
                        throw std::runtime_error("PLY corner colors exceed face limit");
                    for (std::uint32_t k = 0; k < count; ++k) {
                        const double value = readValue(property.valueType);
                        if (!std::isfinite(value) || std::fabs(value) > kFloatMax)
                            throw std::runtime_error("Invalid PLY corner color");
                        colorValues.push_back(float(value));
                    }
                } else {
                    for (std::uint32_t k = 0; k < count; ++k)
                        readValue(property.valueType);
                }
            }

            if (isVertex) {
                geometry.addVertex(position[0], position[1], position[2]);
            } else if (isFace) {
                if (colorList >= 0 && colorValues.size() != 4 * polygon.size())
                    throw std::runtime_error("Invalid PLY corner color count");
                const std::size_t before = geometry.indices.size();
                appendFace(geometry, polygon, mode, cancel);
                if (colorList >= 0) {
                    for (std::size_t k = before; k < geometry.indices.size(); ++k) {
                        std::size_t corner = 0;
                        while (corner < polygon.size() && polygon[corner] != geometry.indices[k])
                            ++corner;
                        if (corner == polygon.size())
                            throw std::runtime_error("Invalid PLY color correspondence");
                        const float* rgba = colorValues.data() + 4 * corner;
                        geometry.cornerColors.emplace_back(rgba[0], rgba[1], rgba[2], rgba[3]);
                    }
                }
                if (geometry.indices.size() > 2147483647u)
                    throw std::runtime_error("Mesh exceeds 32-bit triangle representation");
            }
        }
    }
    if (!seenVertex || !seenFace)
        throw std::runtime_error("PLY contains no polygon mesh");
}

// One attempt at the file from `start`; null when the fast path met a face of another corner count than
// its layout's and the general reader has to start over.
std::shared_ptr<Geometry> readPlyOnce(QIODevice& file, qint64 start, const CancelFlag& cancel, SourceDigest& digest,
                                      FaceMode mode, bool allowFastPath)
{
    auto geometry = makeGeometry();
    Sha256Stream stream;
    ByteSource source(file, &stream, "PLY read failed");
    const PlyHeader header = readHeader(source);

    const std::uint64_t position = std::uint64_t(start) + source.consumed();
    const qint64 size = file.size();
    const std::uint64_t dataBytes = std::uint64_t(size) > position ? std::uint64_t(size) - position : 0;
    if (dataBytes < minimumDataBytes(header))
        throw std::runtime_error("Truncated PLY element data");

    bool colors = false;
    const int corners = allowFastPath ? fastLayoutCorners(header, dataBytes, colors) : 0;
    if (corners != 0) {
        if (!readFastPath(source, *geometry, header, corners, colors, cancel, mode)) {
            digest.hashMs += source.hashMs();
            return nullptr;
        }
    } else {
        readGeneral(source, *geometry, header, dataBytes, cancel, mode);
    }

    source.drain(cancel);
    digest.sha256 = stream.hex();
    digest.hashMs += source.hashMs();
    return geometry;
}

} // namespace

PlyScalar plyScalarType(std::string_view name)
{
    if (name == "char" || name == "int8")
        return PlyScalar::Int8;
    if (name == "uchar" || name == "uint8")
        return PlyScalar::Uint8;
    if (name == "short" || name == "int16")
        return PlyScalar::Int16;
    if (name == "ushort" || name == "uint16")
        return PlyScalar::Uint16;
    if (name == "int" || name == "int32")
        return PlyScalar::Int32;
    if (name == "uint" || name == "uint32")
        return PlyScalar::Uint32;
    if (name == "float" || name == "float32")
        return PlyScalar::Float32;
    if (name == "double" || name == "float64")
        return PlyScalar::Float64;
    throw std::runtime_error("Unsupported PLY scalar type");
}

std::size_t plyScalarSize(std::string_view typeName)
{
    return scalarBytes(plyScalarType(typeName));
}

double readPlyProperty(PlyBinaryStream& stream, PlyScalar type)
{
    const char* bytes = stream.source.take(scalarBytes(type));
    if (!bytes)
        throw std::runtime_error("Invalid or truncated binary PLY");
    const bool big = stream.bigEndian;
    double value = 0;
    switch (type) {
    case PlyScalar::Int8:
        value = static_cast<signed char>(bytes[0]);
        break;
    case PlyScalar::Uint8:
        value = static_cast<unsigned char>(bytes[0]);
        break;
    case PlyScalar::Int16:
        value = loadValue<std::int16_t>(bytes, big);
        break;
    case PlyScalar::Uint16:
        value = loadValue<std::uint16_t>(bytes, big);
        break;
    case PlyScalar::Int32:
        value = loadValue<std::int32_t>(bytes, big);
        break;
    case PlyScalar::Uint32:
        value = loadValue<std::uint32_t>(bytes, big);
        break;
    case PlyScalar::Float32:
        value = loadValue<float>(bytes, big);
        break;
    case PlyScalar::Float64:
        value = loadValue<double>(bytes, big);
        break;
    }
    if (!std::isfinite(value))
        throw std::runtime_error("Invalid or truncated binary PLY");
    return value;
}

std::shared_ptr<Geometry> readPlyFile(QIODevice& file, const CancelFlag& cancel, SourceDigest& digest, FaceMode mode)
{
    const qint64 start = file.pos();
    if (auto geometry = readPlyOnce(file, start, cancel, digest, mode, true))
        return geometry;
    // A record of another corner count: the file is read again from its start by the general reader,
    // and its digest with it, so the digest still covers exactly the bytes parsed.
    if (!file.seek(start))
        throw std::runtime_error("PLY read failed");
    return readPlyOnce(file, start, cancel, digest, mode, false);
}

} // namespace Retopo
