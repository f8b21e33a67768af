#pragma once

// Mesh files written from the Retopo lab: binary FBX, glTF/GLB and OBJ writers, the up-axis choice of an
// exported file, and the export command that publishes one file at a destination without ever leaving
// it half-written. Every writer takes copies of the objects and the job's cancel flag and returns an
// empty text on success or an English message; none of them touches shared state.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <utility>
#include <vector>

class QIODevice;

namespace Retopo {

// ---- Up axes ----
// The (axis, sign) of an exported OBJ or FBX file: a forced choice 0..2 with +1, else the common source
// up axis of the objects with faces (a Low without its own takes its parent's, then the scene's), else
// the scene's. Throws "Meshes have different original up axes. Choose Y-up or Z-up for this export.".
std::pair<int, int> resolveExportUpAxis(const std::vector<Object>& objects, int sceneAxis, int sceneSign,
                                        int exportUpAxis);

// ---- FBX ----
// One node of a binary FBX document: its properties already encoded (type code first).
struct FbxNode {
    QByteArray name;
    std::vector<QByteArray> properties;
    std::vector<FbxNode> children;
};
// "S" property: code, 32-bit length, bytes.
QByteArray fbxStringProperty(const QByteArray& bytes);
QByteArray fbxStringProperty(const char* text);
// A "P" entry of a Properties70 block: name, type, label ("Number" for "double", else "Integer"),
// empty flags, then the encoded value.
FbxNode fbxPropertyNode(const char* name, const char* type, const QByteArray& value);
// The binary FBX 7400 document of the scene's Lows (role "target" with positions), into `output` on
// success only. Never throws.
QString writeFbx(QByteArray& output, const std::vector<Object>& objects, int upAxis, int upSign,
                 const CancelFlag& cancel);
// writeFbx into a QSaveFile at `path`; the objects are already in the file's axis convention.
QString writeFbxFile(const QString& path, const std::vector<Object>& objects, int upAxis, int upSign,
                     const CancelFlag& cancel);
// The FBX export entry: picks the file's up axis, refuses Lows without faces, turns the Lows into the
// file's convention and writes them.
QString checkExportableLows(const QString& path, const std::vector<Object>& objects, int sceneAxis, int sceneSign,
                            int exportUpAxis, const CancelFlag& cancel);

// ---- glTF ----
// What the accessor step appends to: buffer 0, its views and the accessors.
struct GltfBuffers {
    QByteArray binary;
    QJsonArray bufferViews;
    QJsonArray accessors;
};
// Appends float attribute values (`components` per element, 2 or 3) with one buffer view and one
// accessor; returns the accessor index. Throws "Empty glTF export attribute" and "Non-finite glTF
// export attribute".
quint32 addGltfAccessor(GltfBuffers& buffers, const std::vector<float>& values, int components);
// Throw "Cannot write glTF file" on a short write.
void writeGltfBytes(QIODevice& device, const QByteArray& bytes);
void writeGltfUint32(QIODevice& device, quint32 value);
// A binary GLB when the path ends in ".glb", else a .gltf with its buffer as a data URI; always Y-up.
QString writeGltf(const QString& path, const std::vector<Object>& objects, int sceneAxis, int sceneSign,
                  const CancelFlag& cancel);

// ---- OBJ ----
// The OBJ text buffer, flushed to the device in blocks of about 1 MiB.
class ObjWriter {
public:
    static constexpr qsizetype blockSize = 1048576;
    explicit ObjWriter(QIODevice& device);
    // The number as %.9g writes it, with "inf", "nan", "nan(ind)" and "nan(snan)" for the others.
    ObjWriter& appendNumber(float value);
    ObjWriter& appendNumber(double value);
    ObjWriter& appendText(QByteArrayView text);
    ObjWriter& appendInteger(quint64 value);
    // Writes the whole buffer; throws "Cannot write OBJ file" on a short write (the buffer stays).
    void flush();
    const QByteArray& buffer() const { return buffer_; }

private:
    void flushWhenFull();
    QIODevice& device_;
    QByteArray buffer_;
};
QString writeObj(const QString& path, const std::vector<Object>& objects, const CancelFlag& cancel, int sceneAxis,
                 int sceneSign, int exportUpAxis);

// ---- Retopo project files ----
// The retained surface of a reference as the project file stores it: "vertices" (position and normal,
// six numbers each), "triangles", "edges" and "normals" (three per entry), all from the stored values.
QJsonObject geometryJson(const Geometry& geometry);

// ---- Export command ----
// "INVALID_PATH" unless `folder` is an existing directory spelled canonically and `path` is absent or a
// regular file (no link); "ALREADY_EXISTS" when it exists and overwriting is off; else "".
QString checkExportPath(const QString& folder, const QString& path, bool overwrite);
// Copies the rest of `source` into `target` in 1 MiB pieces: "", "CANCELLED" or "WRITE_FAILED".
QString copyExportFile(QIODevice& source, QIODevice& target, const CancelFlag& cancel);
// Writes the requested objects into one OBJ, FBX or GLB file and publishes it at `path`. Returns the
// result code ("" on success) and the published path (empty on failure).
std::pair<QString, QString> exportMeshes(const std::vector<Object>& objects, const QStringList& objectIds, int upAxis,
                                         int upSign, const QString& path, bool overwrite, const CancelFlag& cancel,
                                         int exportUpAxis);
// The writer a destination's suffix chooses ("obj", "fbx", "glb", "gltf"; "json" too when `document` is
// allowed), lower case; empty for any other suffix, which no export writes to.
QString exportFormatFor(const QString& path, bool allowDocument);

} // namespace Retopo
