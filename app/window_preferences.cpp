// The window's preference registries: the categories of the portable settings file and the hooks of
// the per-lab layout snapshot stores.

#include "app/shared/revision.h"
#include "app/window.h"

#include <QJsonObject>

namespace {

const QStringList fixedLabs{QStringLiteral("retopo"), QStringLiteral("bake"), QStringLiteral("paint"),
                            QStringLiteral("sculpt")};

} // namespace

void Window::configurePortableSettings(Window& window)
{
    // The fourteen categories of the settings file. Each area's import adapter binds its preparation
    // here once that area can take an import; until then a category offers no import mode.
    const QStringList ids{QStringLiteral("appearance"),          QStringLiteral("uvLayout"),
                          QStringLiteral("customMenus"),         QStringLiteral("retopoCustomMenus"),
                          QStringLiteral("bakeCustomMenus"),     QStringLiteral("sculptCustomMenus"),
                          QStringLiteral("paintCustomMenus"),    QStringLiteral("uvLayoutSnapshots"),
                          QStringLiteral("fixedLayoutSnapshots"), QStringLiteral("workspaceStatus"),
                          QStringLiteral("fixedLabLayouts"),     QStringLiteral("mouseBindings"),
                          QStringLiteral("navigation"),          QStringLiteral("shortcuts")};
    for (const QString& id : ids)
        window.portableSettings.registerCategory(id, {});

    // The snapshot books can already be read for an export.
    QPointer<Window> guarded(&window);
    QtUi::PortableSettings::Category uvBooks;
    uvBooks.value = [guarded]() -> QJsonValue {
        QtUi::LayoutSnapshots* store = guarded ? guarded->laboratorySnapshotStore(QStringLiteral("uv")) : nullptr;
        if (!store)
            return QJsonObject();
        const QJsonObject state = QtUi::LayoutSnapshots::state(*store);
        if (!state.value(QStringLiteral("loadError")).toString().isEmpty())
            return QJsonObject();
        return state.value(QStringLiteral("book"));
    };
    uvBooks.owner = [guarded]() -> QString {
        QtUi::LayoutSnapshots* store = guarded ? guarded->laboratorySnapshotStore(QStringLiteral("uv")) : nullptr;
        return store ? QtUi::LayoutSnapshots::state(*store).value(QStringLiteral("revision")).toString() : QString();
    };
    window.portableSettings.registerCategory(QStringLiteral("uvLayoutSnapshots"), uvBooks);

    QtUi::PortableSettings::Category fixedBooks;
    fixedBooks.value = [guarded]() -> QJsonValue {
        QJsonObject books;
        for (const QString& lab : fixedLabs) {
            QtUi::LayoutSnapshots* store = guarded ? guarded->laboratorySnapshotStore(lab) : nullptr;
            if (store)
                books.insert(lab, QtUi::LayoutSnapshots::state(*store).value(QStringLiteral("book")));
        }
        return books;
    };
    fixedBooks.owner = [guarded]() -> QString {
        QJsonObject revisions;
        for (const QString& lab : fixedLabs) {
            QtUi::LayoutSnapshots* store = guarded ? guarded->laboratorySnapshotStore(lab) : nullptr;
            if (store)
                revisions.insert(lab, QtUi::LayoutSnapshots::state(*store).value(QStringLiteral("revision")));
        }
        return QtUi::jsonRevision(revisions);
    };
    window.portableSettings.registerCategory(QStringLiteral("fixedLayoutSnapshots"), fixedBooks);
}

void Window::configureLayoutSnapshots(Window& window)
{
    QPointer<Window> guarded(&window);
    // The UV book's revision follows the UV lab's base document and panel rows, since a UV snapshot is
    // checked against them.
    if (QtUi::LayoutSnapshots* uv = window.laboratorySnapshotStore(QStringLiteral("uv"))) {
        uv->layoutFingerprint = [guarded]() -> QString {
            QtUi::WorkspaceLayout* record = guarded ? guarded->laboratoryRecord(QStringLiteral("uv")) : nullptr;
            if (!record)
                return QString();
            return QtUi::jsonRevision(QJsonObject{{QStringLiteral("interface"), record->interface},
                                                  {QStringLiteral("groups"), record->canonicalGroups}});
        };
    }
    // A fixed lab's book follows its default interface document once its layout state is
    // initialised; no fixed lab's layout state is initialised yet, so their context stays empty.
}
