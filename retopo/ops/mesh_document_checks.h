#pragma once

// Checks on mesh documents ("Tarvox_MeshDocument") exchanged with the UV lab.

#include <QJsonObject>
#include <QString>

namespace Retopo {

// True when the root names the format "Tarvox_MeshDocument", version 1 (read as an integer) and
// holds "objects" and "meshes" arrays.
bool checkMeshDocumentHeader(const QJsonObject& document);

// Reads the up-axis object under `key` ({"upAxis": 0, 1 or 2, "upSign": -1 or +1}). An absent key
// passes and leaves the outputs alone. Otherwise the outputs receive the integer values ("upAxis"
// -1 and "upSign" 0 when not whole) as soon as both members are numbers, and the result tells
// whether both are valid.
bool readUpAxis(const QJsonObject& object, const QString& key, int& axis, int& sign);

} // namespace Retopo
