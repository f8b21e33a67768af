#include "retopo/editor/editor.h"
#include "viewport_fixture.h"

#include "geometry/topology_geometry.h"
#include "topology_fixtures.h"

#include <QApplication>
#include <QSettings>
#include <QSurfaceFormat>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// OpenGL defaults as the program sets them, before the application object exists.
class GlEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tests_retopo_viewport";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) {
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
            QSurfaceFormat format;
            format.setVersion(3, 3);
            format.setProfile(QSurfaceFormat::CoreProfile);
            format.setDepthBufferSize(24);
            format.setStencilBufferSize(8);
            format.setSamples(4);
            QSurfaceFormat::setDefaultFormat(format);
            new QApplication(argc, argv);
        }
        QCoreApplication::setOrganizationName(QStringLiteral("TarvoxLabTests"));
        QCoreApplication::setApplicationName(QStringLiteral("TarvoxViewportTests"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

} // namespace

namespace ViewportFixture {

std::shared_ptr<Retopo::Geometry> sphere(float radius, int rings, int segments)
{
    auto geometry = Retopo::makeGeometry();
    geometry->addVertex(0, 0, radius);
    for (int r = 1; r < rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * M_PI * s / segments;
            geometry->addVertex(radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                                radius * std::cos(theta));
        }
    }
    geometry->addVertex(0, 0, -radius);
    const std::uint32_t south = std::uint32_t(geometry->vertices.size() - 1);
    auto at = [&](int ring, int s) { return std::uint32_t(1 + (ring - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s)
        geometry->appendTriangle(0, at(1, s), at(1, s + 1));
    for (int r = 1; r < rings - 1; ++r) {
        for (int s = 0; s < segments; ++s) {
            geometry->appendTriangle(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            geometry->appendTriangle(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    }
    for (int s = 0; s < segments; ++s)
        geometry->appendTriangle(at(rings - 1, s), south, at(rings - 1, s + 1));
    geometry->finalize(Retopo::CancelFlag(), true);
    return geometry;
}

Retopo::Object sphereReference()
{
    Retopo::Object object;
    object.id = QStringLiteral("high");
    object.name = QStringLiteral("High");
    object.role = QStringLiteral("reference");
    object.geometry = sphere(1.0f, 48, 64);
    return object;
}

Retopo::Object capTarget(int n, float half, float above)
{
    Retopo::Topology topology = TopologyFixture::quadGrid(n, n, 0, 0, 0);
    for (QVector3D& p : topology.positions) {
        const float x = (p.x() / n * 2 - 1) * half;
        const float y = (p.y() / n * 2 - 1) * half;
        p = QVector3D(x, y, std::sqrt(std::max(0.0f, 1 - x * x - y * y)) + above);
    }
    Retopo::Object object;
    object.id = QStringLiteral("low");
    object.name = QStringLiteral("Low");
    object.role = QStringLiteral("target");
    object.parentId = QStringLiteral("high");
    object.topology = std::make_shared<Retopo::Topology>(topology);
    object.geometry = Retopo::geometryFromTopology(topology, false);
    return object;
}

std::unique_ptr<Retopo::Viewport> makeView(int width, int height)
{
    auto view = std::make_unique<Retopo::Viewport>();
    new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(width, height);
    view->show();
    return view;
}

void lookFromFront(Retopo::Viewport& view, float distance)
{
    view.upAxis = 1;
    view.upSign = 1;
    view.yaw = 1.5707964f;
    view.pitch = 0;
    view.distance = distance;
    view.pivot = QVector3D();
    view.lastFrameKey.clear();
}

QImage render(Retopo::Viewport& view)
{
    QImage image = view.grabFramebuffer();
    for (int i = 0; i < 200 && (view.isBusy() || view.frames == 0); ++i) {
        QCoreApplication::processEvents();
        image = view.grabFramebuffer();
    }
    return image;
}

QPointF project(const Retopo::Viewport& view, const QVector3D& point)
{
    QMatrix4x4 v, p;
    view.cameraMatrices(v, p);
    const QVector3D ndc = (p * v).map(point);
    return QPointF((ndc.x() + 1) * 0.5 * view.width(), (1 - ndc.y()) * 0.5 * view.height());
}

} // namespace ViewportFixture
