#pragma once

// Shared set-up of the hub's scene tests: a workspace with a Retopo view and editor on the Retopo
// lab, scene objects, and a probe that drives the background preparation's tick by hand.

#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "bake/viewport.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_lookups.h"
#include "topology_fixtures.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QTimer>

#include <memory>

namespace Retopo {

// Reaches the workspace's private tick and timer.
struct WorkspaceSceneProbe {
    static void tick(Workspace& workspace) { workspace.lookups->tick(); }
    static void stopTimer(Workspace& workspace) { workspace.lookups->timer->stop(); }
    static bool timerRunning(const Workspace& workspace)
    {
        const QTimer* timer = workspace.lookups->timer;
        return timer && timer->isActive() && timer->interval() == 400;
    }
};

} // namespace Retopo

namespace WorkspaceScene {

// A workspace showing the Retopo lab, with its view and editor, and the background timer stopped
// so that only the test drives the tick.
struct Hub {
    std::unique_ptr<Retopo::Workspace> workspace = std::make_unique<Retopo::Workspace>();
    Retopo::Viewport* view = nullptr;
    Retopo::Editor* editor = nullptr;

    Hub()
    {
        Retopo::WorkspaceSceneProbe::stopTimer(*workspace);
        view = workspace->viewport;
        editor = view->editor;
        workspace->switchLab(QStringLiteral("retopo"));
    }

    Retopo::Workspace* operator->() const { return workspace.get(); }

    const Retopo::Object& object(const QString& id) const
    {
        for (const Retopo::Object& object : view->objects)
            if (object.id == id)
                return object;
        throw std::runtime_error("no such object");
    }
    int indexOf(const QString& id) const
    {
        for (std::size_t i = 0; i < view->objects.size(); ++i)
            if (view->objects[i].id == id)
                return int(i);
        return -1;
    }
};

// A High reference with a bumpy n x n sheet and no surface lookup.
inline Retopo::Object high(const QString& id, int n = 6)
{
    Retopo::Object object;
    object.id = id;
    object.name = id;
    object.role = QStringLiteral("reference");
    object.geometry = Retopo::geometryFromTopology(TopologyFixture::quadGrid(n, n, 0.3f, 0.7f, 0.9f), true);
    return object;
}

// An editable Low under `parentId`.
inline Retopo::Object low(const QString& id, const QString& parentId)
{
    Retopo::Object object;
    object.id = id;
    object.name = id + QStringLiteral("_low");
    object.role = QStringLiteral("target");
    object.parentId = parentId;
    object.topology = std::make_shared<Retopo::Topology>(TopologyFixture::quadGrid(1, 1, 0.0f, 0.0f, 0.0f));
    object.geometry = Retopo::geometryFromTopology(*object.topology, true);
    return object;
}

} // namespace WorkspaceScene
