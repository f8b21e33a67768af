#pragma once

// A view of 400 x 300 looking at the origin from +Z, a flat reference square of half size 4 at z = 0 and a
// Low target above it; world points of the plane map to widget pixels and back.

#include "editor_fixture.h"

#include "retopo/editor/editor.h"

#include <QString>

#include <vector>

namespace PatchScene {

// Lows float this far above the reference plane z = 0.
constexpr float lowHeight = 0.01f;

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView(400, 300, 5.0f);
    Retopo::Editor& editor = *view->editor;
    std::vector<QString> messages;

    explicit Scene(const Retopo::Topology& low, bool withReference = true)
    {
        std::vector<Retopo::Object> objects;
        if (withReference)
            objects.push_back(EditorFixture::reference(EditorFixture::square(4.0f)));
        objects.push_back(EditorFixture::target(low));
        if (!withReference)
            objects.back().parentId.clear();
        view->setObjects(std::move(objects), false);
        view->activeIndex = withReference ? 1 : 0;
        editor.selectionObjectId = QStringLiteral("low");
        view->messageCallback = [this](const QString& text) { messages.push_back(text); };
    }
    Retopo::Object& target() { return view->objects[std::size_t(view->activeIndex)]; }
    Retopo::Topology& mesh() { return *target().topology; }
    QPointF screen(const QVector3D& p) const { return editor.worldToScreen(p); }
    QString lastMessage() const { return messages.empty() ? QString() : messages.back(); }
};

// A rectangular patch of quads, (nx + 1) x (ny + 1) vertices spaced `step` apart from `origin` at lowHeight,
// at the given height, with the quads for which keep(x, y) holds; only the vertices those quads use are kept, in row order.
inline Retopo::Topology sheet(int nx, int ny, float step, QPointF origin,
                              const std::function<bool(int, int)>& keep = {}, float height = lowHeight)
{
    Retopo::Topology t;
    std::vector<int> index(std::size_t((nx + 1) * (ny + 1)), -1);
    const auto used = [&](int x, int y) {
        for (int dy = -1; dy <= 0; ++dy)
            for (int dx = -1; dx <= 0; ++dx) {
                const int qx = x + dx, qy = y + dy;
                if (qx >= 0 && qy >= 0 && qx < nx && qy < ny && (!keep || keep(qx, qy)))
                    return true;
            }
        return false;
    };
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x)
            if (used(x, y)) {
                index[std::size_t(y * (nx + 1) + x)] = int(t.positions.size());
                t.positions.emplace_back(float(origin.x()) + step * float(x), float(origin.y()) + step * float(y), height);
            }
    const auto at = [&](int x, int y) { return std::uint32_t(index[std::size_t(y * (nx + 1) + x)]); };
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            if (keep && !keep(x, y))
                continue;
            const Retopo::Polygon face{at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
            t.faces.push_back(face);
            for (std::size_t i = 0; i < 4; ++i) {
                const std::uint32_t a = face[i], b = face[(i + 1) % 4];
                if (edges.insert({std::min(a, b), std::max(a, b)}).second)
                    t.edges.push_back({a, b});
            }
        }
    return t;
}

} // namespace PatchScene
