// The Retopo lab's road on a 2,000,000-triangle High, step by step, in wall-clock milliseconds: the import
// (the workspace's import job on an OBJ it writes first) against the OBJ reader alone, the first frame of
// the view at 1600×1000, a Create click (four clicks make a quad; the last one and its frame are timed),
// a vertex drag frame (one pointer move of a drag and its frame), the project save against the container
// alone, and the project load. A plain timed program: each step runs a few times and the median is printed.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" bench_retopo_road

#include "bumpy_sphere_obj.h"
#include "geometry/topology.h"
#include "meshio/obj_reader.h"
#include "project/jobs.h"
#include "project/project_document.h"
#include "project/snapshot.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_imports.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A bumpy sphere of radius 1: 1001 rings of 1000 segments = 2,000,000 triangles.
void writeHigh(const QString& path)
{
    if (!writeBumpySphereObj(path, 1001, 1000))
        std::abort();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double timeMs(const std::function<void()>& step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Draws one frame now and waits until the GPU has finished it.
void frame(Retopo::Viewport& view)
{
    view.repaint();
    view.makeCurrent();
    view.context()->functions()->glFinish();
    view.doneCurrent();
}

Retopo::CancelFlag noCancel() { return std::make_shared<std::atomic_bool>(false); }

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QTemporaryDir folder;
    const QString obj = folder.filePath("high.obj");
    writeHigh(obj);
    std::printf("High: 2,000,000 triangles, OBJ %.1f MiB\n", double(QFileInfo(obj).size()) / (1 << 20));

    // Import: the workspace's job (reader, checks, surface lookup) against the OBJ reader alone.
    std::vector<double> reader, import;
    Retopo::Result imported;
    for (int k = 0; k < 3; ++k) {
        reader.push_back(timeMs([&] {
            QFile file(obj);
            file.open(QIODevice::ReadOnly);
            const Retopo::Result read = Retopo::readObjFile(file, noCancel());
            if (!read.message.isEmpty())
                std::printf("reader: %s\n", qPrintable(read.message));
        }));
        import.push_back(timeMs([&] {
            imported = Retopo::WorkspaceImports::importFilesJob({obj}, QStringLiteral("reference"), noCancel(), -1, 2, 1);
        }));
    }
    if (!imported.message.isEmpty() || imported.objects.isEmpty()) {
        std::printf("import failed: %s\n", qPrintable(imported.message));
        return 1;
    }
    std::printf("import           %8.1f ms   (OBJ reader alone %.1f ms: %.0f %% of its speed)\n", median(import),
                median(reader), 100.0 * median(reader) / median(import));

    // First frame of the view with the High and an empty Low.
    Retopo::Object high = imported.objects.first();
    high.id = QStringLiteral("high");
    Retopo::Object low;
    low.id = QStringLiteral("low");
    low.role = QStringLiteral("target");
    low.parentId = high.id;
    low.topology = std::make_shared<Retopo::Topology>();
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.resize(1600, 1000);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::printf("no window\n");
        return 1;
    }
    const double firstFrame = timeMs([&] {
        view.setObjects({high, low}, true);
        view.activeIndex = 1;
        frame(view);
        while (view.isBusy()) {
            QCoreApplication::processEvents();
            frame(view);
        }
    });
    std::printf("first frame      %8.1f ms   (upload and first draw of the High)\n", firstFrame);

    // A frame alone (nothing changed), the part of each step below that is only drawing.
    std::vector<double> plainFrames;
    for (int k = 0; k < 5; ++k)
        plainFrames.push_back(timeMs([&] {
            view.lastFrameKey.clear(); // drawn again rather than skipped as unchanged
            view.update();
            QCoreApplication::processEvents();
            frame(view);
        }));
    std::printf("plain frame      %8.1f ms   (a redraw with nothing changed, included in the two steps below)\n",
                median(plainFrames));
    std::vector<double> fullFrames;
    view.retainHighLayers = false;
    for (int k = 0; k < 5; ++k)
        fullFrames.push_back(timeMs([&] {
            view.lastFrameKey.clear();
            view.update();
            QCoreApplication::processEvents();
            frame(view);
        }));
    view.retainHighLayers = true;
    std::printf("full frame       %8.1f ms   (the same redraw drawing the High in full, as each frame did before the "
                "High's layers were kept)\n",
                median(fullFrames));

    // Create clicks: quads on the front of the sphere; each quad's fourth click is timed with its frame.
    Retopo::Editor& editor = *view.editor;
    editor.setTool(Retopo::Editor::CreateTool, true, false);
    const QPoint centre(800, 500);
    std::vector<double> clicks;
    for (int q = 0; q < 5; ++q) {
        const QPoint corners[4] = {centre + QPoint(-120 + 48 * q, -20), centre + QPoint(-80 + 48 * q, -20),
                                   centre + QPoint(-80 + 48 * q, 20), centre + QPoint(-120 + 48 * q, 20)};
        for (int c = 0; c < 4; ++c) {
            const double ms = timeMs([&] {
                QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, corners[c]);
                QCoreApplication::processEvents();
                frame(view);
            });
            if (c == 3)
                clicks.push_back(ms);
        }
    }
    const std::size_t faces = view.objects[1].topology ? view.objects[1].topology->faces.size() : 0;
    std::printf("Create click     %8.1f ms   (median of the quads' fourth clicks with their frames; %zu faces made)\n",
                median(clicks), faces);

    // A vertex drag: a corner selected with a Select click, then moved with G; each pointer move with its
    // frame is timed, Enter applies.
    editor.setTool(Retopo::Editor::SelectTool, true, false);
    const QPoint grip = centre + QPoint(-80, 20);
    std::vector<double> drags;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, grip);
    QCoreApplication::processEvents();
    QTest::mouseMove(&view, grip);
    QTest::keyClick(&view, Qt::Key_G);
    QCoreApplication::processEvents();
    for (int k = 1; k <= 10; ++k) {
        const QPoint to = grip + QPoint(0, -k);
        drags.push_back(timeMs([&] {
            QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &move);
            QCoreApplication::processEvents();
            frame(view);
        }));
    }
    QTest::keyClick(&view, Qt::Key_Return);
    QCoreApplication::processEvents();
    std::printf("vertex drag frame%8.1f ms   (median of 10 moves of a G move with their frames; %s)\n", median(drags),
                editor.selectedVertices.size() == 1 ? "one vertex selected" : "the click selected no single vertex");

    // Save: the project job against the container alone; then the load.
    auto snapshot = TarvoxProject::makeSnapshot();
    snapshot->objects = view.objects;
    snapshot->metadata.insert(QStringLiteral("active"), QStringLiteral("retopo"));
    std::vector<double> saves, containers, loads;
    for (int k = 0; k < 3; ++k) {
        const QString path = folder.filePath(QStringLiteral("road-%1.tarvox").arg(k));
        saves.push_back(timeMs([&] {
            const Retopo::Result saved = TarvoxProject::saveProjectFile(path, snapshot, true, view.objects, noCancel());
            if (!saved.message.isEmpty())
                std::printf("save: %s\n", qPrintable(saved.message));
        }));
        containers.push_back(timeMs([&] {
            try {
                TarvoxProject::save(folder.filePath(QStringLiteral("plain-%1.tarvox").arg(k)), *snapshot, noCancel());
            } catch (const std::exception& error) {
                std::printf("container: %s\n", error.what());
            }
        }));
        loads.push_back(timeMs([&] {
            auto read = TarvoxProject::makeSnapshot();
            const Retopo::Result loaded = TarvoxProject::loadProjectFile(path, read, noCancel());
            if (!loaded.message.isEmpty())
                std::printf("load: %s\n", qPrintable(loaded.message));
        }));
    }
    std::printf("save             %8.1f ms   (container alone %.1f ms: %.0f %% of its speed; %.1f MiB)\n", median(saves),
                median(containers), 100.0 * median(containers) / median(saves),
                double(QFileInfo(folder.filePath("road-0.tarvox")).size()) / (1 << 20));
    std::printf("load             %8.1f ms\n", median(loads));
    return 0;
}
