#pragma once

// A Low over a High in a 400 x 300 view with the Strokes tool chosen (one row, eight spans), and strokes
// drawn through world points with mouse events sent to the stroke step.

#include "editor_fixture.h"

#include "app/shared/number_edits.h"
#include "retopo/editor/editor.h"

#include <QMouseEvent>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <vector>

struct StrokeScene {
    std::unique_ptr<Retopo::Viewport> view;
    QStringList messages;

    StrokeScene(std::shared_ptr<Retopo::Geometry> high, const Retopo::Topology& low)
        : view(EditorFixture::makeView(400, 300, 8.0f))
    {
        std::vector<Retopo::Object> objects{EditorFixture::reference(std::move(high)), EditorFixture::target(low)};
        view->setObjects(std::move(objects), false);
        view->activeIndex = 1;
        view->activeObjectId = QStringLiteral("low");
        view->messageCallback = [this](const QString& message) { messages.append(message); };
        editor().selectionObjectId = QStringLiteral("low");
        editor().currentTool = Retopo::Editor::StrokesTool;
        editor().strokesRowsEdit->setValue(1);
        editor().strokesSpansEdit->setValue(8);
    }
    Retopo::Editor& editor() { return *view->editor; }
    Retopo::Topology& mesh() { return *view->objects[1].topology; }

    void select(std::initializer_list<std::uint32_t> vertices)
    {
        editor().selectedVertices = QSet<std::uint32_t>(vertices.begin(), vertices.end());
    }
    bool send(QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                          buttons, modifiers);
        return editor().strokesKeyEvent(&event);
    }
    // A drag through the world points, in small steps on screen.
    void drag(const std::vector<QVector3D>& points, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        Retopo::Editor& e = editor();
        QPointF at = e.worldToScreen(points.front());
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
        for (std::size_t i = 1; i < points.size(); ++i) {
            const QPointF to = e.worldToScreen(points[i]);
            for (int k = 1; k <= 8; ++k)
                send(QEvent::MouseMove, at + (to - at) * (k / 8.0), Qt::NoButton, modifiers);
            at = to;
        }
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, modifiers);
    }
};
