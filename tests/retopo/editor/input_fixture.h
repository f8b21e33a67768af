#pragma once

// A shown view over a flat High with a small Low grid just above it, and pointer and key input sent the
// way the user's arrives (through the application, so the editor's filter sees it first).

#include "retopo/editor/editor.h"
#include "editor_fixture.h"
#include "topology_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace InputFixture {

// A 3 x 3 quad grid (16 vertices, 1 unit apart) centred on the origin, 0.01 above the High.
inline Retopo::Topology grid(int n = 3)
{
    Retopo::Topology t = TopologyFixture::quadGrid(n, n, 0, 0, 0);
    for (QVector3D& p : t.positions)
        p = QVector3D(p.x() - n / 2.0f, p.y() - n / 2.0f, 0.01f);
    return t;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view;
    QStringList messages;

    explicit Scene(const Retopo::Topology& low = grid(), bool withTarget = true)
        : view(EditorFixture::makeView(400, 300, 8.0f))
    {
        std::vector<Retopo::Object> objects{EditorFixture::reference(EditorFixture::square(8.0f))};
        if (withTarget)
            objects.push_back(EditorFixture::target(low));
        view->setObjects(std::move(objects), false);
        view->activeIndex = withTarget ? 1 : 0;
        view->activeObjectId = withTarget ? QStringLiteral("low") : QStringLiteral("high");
        view->messageCallback = [this](const QString& message) { messages.append(message); };
        editor().selectionObjectId = QStringLiteral("low");
        view->show();
        QApplication::setActiveWindow(view.get());
        view->setFocus();
    }

    Retopo::Editor& editor() { return *view->editor; }
    Retopo::Topology& mesh() { return *view->objects[1].topology; }
    QPointF at(std::uint32_t vertex) { return editor().projectToScreen(mesh().positions[vertex]); }
    void tool(int id)
    {
        editor().setTool(id, true, true);
    }
    // The Select tool with exactly one of Vertices (0), Edges (1) or Faces (2) checked and the given shape
    // (0 Lasso, 1 Box).
    void selectMode(int mode, int shape = 1)
    {
        tool(Retopo::Editor::SelectTool);
        Retopo::Editor& e = editor();
        e.autoPickCheck->setChecked(false);
        e.selectLoopCheck->setChecked(false);
        e.vertexModeCheck->setChecked(mode == 0);
        e.edgeModeCheck->setChecked(mode == 1);
        e.faceModeCheck->setChecked(mode == 2);
        e.selectionShapeCombo->setCurrentIndex(shape);
    }
    std::set<std::uint32_t> selection() const
    {
        const auto& s = view->editor->selectedVertices;
        return std::set<std::uint32_t>(s.begin(), s.end());
    }

    // ---- Input as the user's arrives ----
    bool send(QEvent& event) { return QApplication::sendEvent(view.get(), &event) && event.isAccepted(); }
    void mouse(QEvent::Type type, const QPointF& position, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, position, view->mapToGlobal(position), button, held, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }
    void drag(const QPointF& from, const QPointF& to, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier, int steps = 8)
    {
        mouse(QEvent::MouseButtonPress, from, button, button, modifiers);
        for (int i = 1; i <= steps; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton, button, modifiers);
        mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
    }
    // A key press, or its release; consumed is whether the editor took it.
    bool key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false,
             const QString& text = {})
    {
        QKeyEvent event(type, code, modifiers, text, repeat);
        return view->editor->eventFilter(view.get(), &event);
    }
    bool tap(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        const bool consumed = key(QEvent::KeyPress, code, modifiers, false, text);
        key(QEvent::KeyRelease, code, modifiers, false, text);
        return consumed;
    }
    bool wheel(int delta, Qt::KeyboardModifiers modifiers, const QPointF& position = QPointF(200, 150))
    {
        QWheelEvent event(position, view->mapToGlobal(position), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        return view->editor->eventFilter(view.get(), &event);
    }
};

} // namespace InputFixture
