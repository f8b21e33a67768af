#include "app/cold_start.h"

#include "app/application_style.h"
#include "app/window.h"
#include "uv/native_workbench.h"

#include <QJsonDocument>
#include <QPixmap>

namespace Startup {

QJsonObject captureColdStart(Window& window, const QString& smokeDirectory)
{
    const bool saved = window.grab().save(smokeDirectory + QStringLiteral("/cold-start.png"));
    const UV::NativeWorkbench* workbench = window.uvWorkbench;
    const QList<QRect> views = workbench ? workbench->viewRectangles() : QList<QRect>();
    // The 2D and the 3D view side by side, each wide enough to work in, both inside the visible part.
    bool twoViews = false;
    bool covered = false;
    if (views.size() == 2) {
        twoViews = views[0].width() > 150 && views[1].width() > 150 && !views[0].intersects(views[1]);
        const QRegion mask = workbench->mask();
        covered = mask.contains(views[0].center()) && mask.contains(views[1].center());
    }
    const QJsonObject record{
        {QStringLiteral("saved"), saved},
        {QStringLiteral("initialized"), window.uvStateKnown},
        {QStringLiteral("active"), window.uvDocumentState.value(QStringLiteral("active")).toBool()},
        {QStringLiteral("visible"), workbench && workbench->isVisible()},
        {QStringLiteral("loading"), workbench && workbench->property("meshLoading").toBool()},
        {QStringLiteral("twoViews"), twoViews},
        {QStringLiteral("covered"), covered},
    };
    QtUi::saveFileAtomically(smokeDirectory + QStringLiteral("/cold-start.json"),
                             QJsonDocument(record).toJson(QJsonDocument::Indented));
    return record;
}

} // namespace Startup
