#pragma once

// A view with a flat High and a grid Low as its active, selected target, and the edit protocol in one call.

#include "retopo/editor/editor.h"
#include "editor_fixture.h"
#include "topology_fixtures.h"

#include <QCheckBox>
#include <QStringList>

#include <functional>
#include <memory>

namespace HistoryFixture {

struct Scene {
    std::unique_ptr<Retopo::Viewport> view;
    QStringList messages;

    explicit Scene(const Retopo::Topology& low = TopologyFixture::quadGrid(3, 3, 0, 0, 0))
        : view(EditorFixture::makeView())
    {
        std::vector<Retopo::Object> objects{EditorFixture::reference(EditorFixture::square(8.0f)),
                                            EditorFixture::target(low)};
        view->setObjects(std::move(objects), false);
        view->activeIndex = 1;
        view->activeObjectId = QStringLiteral("low");
        view->messageCallback = [this](const QString& message) { messages.append(message); };
        editor().selectionObjectId = QStringLiteral("low");
    }

    Retopo::Editor& editor() { return *view->editor; }
    Retopo::Object& low() { return view->objects[1]; }
    Retopo::Topology& mesh() { return *low().topology; }

    // One edit as every tool makes it: editBase, change in place, commit.
    void edit(const std::function<void(Retopo::Topology&)>& change)
    {
        editor().editBase = mesh();
        change(mesh());
        editor().commitEdit();
    }
    void moveVertex(std::uint32_t vertex, float x)
    {
        edit([vertex, x](Retopo::Topology& t) { t.positions[vertex].setX(x); });
    }
    // Selects vertices of the target in the given component mode (0 vertices, 1 edges, 2 faces).
    void select(std::initializer_list<std::uint32_t> vertices, int mode)
    {
        Retopo::Editor& e = editor();
        e.currentTool = Retopo::Editor::SelectTool;
        QCheckBox* modes[] = {e.vertexModeCheck, e.edgeModeCheck, e.faceModeCheck};
        modes[mode]->setChecked(true);
        e.selectionObjectId = QStringLiteral("low");
        e.selectedVertices = QSet<std::uint32_t>(vertices.begin(), vertices.end());
    }
};

} // namespace HistoryFixture
