// The Retopo lab's Auto Retopo command: the settings dialog, the background job that runs Blender and the
// completion that adds the quad mesh to the scene as a new editable Low.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_auto_retopo.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/translation.h"
#include "bake/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_jobs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace Retopo {

WorkspaceAutoRetopo::WorkspaceAutoRetopo(Workspace& hub)
    : hub(hub)
{
}

void WorkspaceAutoRetopo::openSettings()
{
    const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
    if (hub.isBusy() || hub.dialogs->modalDialogOpen || editorBusy)
        return;
    hub.dialogs->modalDialogOpen = true;
    QPointer<Workspace> self(&hub);
    QPointer<QWidget> detached = hub.dialogs->detachedLabWindow();
    const bool wasDetached = detached != nullptr;
    QWidget* parent = wasDetached ? detached.data() : &hub;

    const auto tr = [](const char* text) { return translateText(QString::fromUtf8(text)); };
    QSettings settings;
    auto* dialog = new QDialog(parent);
    autoRetopoDialog = dialog;
    dialog->setObjectName(QStringLiteral("retopoAutoRetopoDialog"));
    dialog->setWindowTitle(tr("Auto Retopo · QuadriFlow"));
    dialog->setProperty("uiGridUnit", 40);
    dialog->setProperty("uiCompositionVersion", 1);
    auto* form = new QFormLayout(dialog);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(10);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    auto* intro = new QLabel(tr("Create an editable quad mesh from the selected High.") + QLatin1Char('\n')
                                 + tr("Requires installed Blender; the quad count is approximate."),
                             dialog);
    intro->setWordWrap(true);
    form->addRow(intro);
    auto* faces = new QSpinBox(dialog);
    faces->setRange(100, 50000);
    faces->setSingleStep(100);
    faces->setValue(settings.value(QStringLiteral("retopo/autoRetopoFaces"), 3000).toInt());
    form->addRow(tr("Target quads"), faces);
    auto* sharp = new QCheckBox(tr("Preserve sharp edges"), dialog);
    sharp->setChecked(settings.value(QStringLiteral("retopo/autoRetopoSharp"), false).toBool());
    form->addRow(sharp);
    auto* boundary = new QCheckBox(tr("Preserve open boundaries"), dialog);
    boundary->setChecked(settings.value(QStringLiteral("retopo/autoRetopoBoundary"), true).toBool());
    form->addRow(boundary);
    auto* symmetry = new QCheckBox(tr("Use enabled scene symmetry axes (world zero)"), dialog);
    symmetry->setChecked(settings.value(QStringLiteral("retopo/autoRetopoSymmetry"), true).toBool());
    form->addRow(symmetry);
    auto* pathRow = new QHBoxLayout();
    pathRow->setContentsMargins(0, 0, 0, 0);
    pathRow->setSpacing(4);
    auto* path = new QLineEdit(findBlenderExecutable(), dialog);
    autoRetopoPathEdit = path;
    auto* browse = new QPushButton(tr("Browse…"), dialog);
    pathRow->addWidget(path);
    pathRow->addWidget(browse);
    form->addRow(tr("Blender executable"), pathRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Generate"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    form->addRow(buttons);
    for (QWidget* field : std::initializer_list<QWidget*>{faces, sharp, boundary, symmetry, path})
        QtUi::Grid::markField(field, 2);
    QtUi::Grid::markAction(browse, 2);
    for (QAbstractButton* button : buttons->buttons())
        QtUi::Grid::markAction(button, 2);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(browse, &QPushButton::clicked, &hub, [this] { chooseBlenderExecutable(); });

    QPointer<QDialog> guard(dialog);
    const int outcome = modalDialogHook ? modalDialogHook(dialog) : dialog->exec();
    if (!self)
        return;
    hub.dialogs->modalDialogOpen = false;
    bool accepted = outcome == QDialog::Accepted;
    if (!guard)
        return;
    if (wasDetached) {
        if (!detached)
            accepted = false;
        else if (hub.dialogs->detachedLabWindow() != detached) {
            delete dialog;
            return;
        } else
            hub.dialogs->restoreFocusAfterDialog(detached);
    }
    if (accepted) {
        AutoRetopoOptions options;
        options.faces = faces->value();
        options.sharp = sharp->isChecked();
        options.boundary = boundary->isChecked();
        options.blenderExecutable = path->text().trimmed();
        if (symmetry->isChecked() && hub.viewport->symmetry)
            options.symmetryAxes = (hub.viewport->symmetryX ? 1 : 0) | (hub.viewport->symmetryY ? 2 : 0)
                | (hub.viewport->symmetryZ ? 4 : 0);
        settings.setValue(QStringLiteral("retopo/autoRetopoFaces"), options.faces);
        settings.setValue(QStringLiteral("retopo/autoRetopoSharp"), options.sharp);
        settings.setValue(QStringLiteral("retopo/autoRetopoBoundary"), options.boundary);
        settings.setValue(QStringLiteral("retopo/autoRetopoSymmetry"), symmetry->isChecked());
        settings.setValue(QStringLiteral("retopo/autoRetopoBlender"), options.blenderExecutable);
        delete dialog;
        start(options);
        return;
    }
    delete dialog;
}

void WorkspaceAutoRetopo::chooseBlenderExecutable()
{
    if (!autoRetopoDialog || !autoRetopoPathEdit)
        return;
    const QString chosen = hub.dialogs->askOpenFile(
        autoRetopoDialog, translateText(QStringLiteral("Select Blender")), autoRetopoPathEdit->text(),
        translateText(QStringLiteral("Blender (blender.exe);;All files (*)")));
    if (!chosen.isEmpty() && autoRetopoPathEdit)
        autoRetopoPathEdit->setText(chosen);
}

void WorkspaceAutoRetopo::start(const AutoRetopoOptions& options)
{
    if (!hub.canStartOperation(QStringLiteral("autoRetopo")))
        return;
    if (hub.isBusy() || (hub.bakeWorkspace && hub.bakeWorkspace->isBusy())
        || (hub.viewport->editor && hub.viewport->editor->hasBlockingWork()))
        return;
    const std::vector<Object>& objects = hub.viewport->objects;
    const Object* high = nullptr;
    if (hub.viewport->activeIndex >= 0 && std::size_t(hub.viewport->activeIndex) < objects.size()) {
        const Object& active = objects[std::size_t(hub.viewport->activeIndex)];
        if (active.role == QLatin1String("target")) {
            for (const Object& object : objects)
                if (object.id == active.parentId && object.role == QLatin1String("reference")) {
                    high = &object;
                    break;
                }
        } else if (active.role == QLatin1String("reference")) {
            high = &active;
        }
    }
    if (!high) {
        hub.statusText = QStringLiteral("Select a High reference or its Low first.");
        const quint64 token = hub.operationProgress.begin(QStringLiteral("Auto Retopo"), QString(), QString());
        hub.operationProgress.finish(token, QtUi::OperationProgress::Failed, hub.statusText);
        hub.publish();
        return;
    }
    const Object copy = *high;
    if (hub.bakePreview)
        hub.bakePreview->cancel();
    QPointer<Workspace> self(&hub);
    hub.jobs->run([copy, options](CancelFlag cancel) { return autoRetopology(copy, options, cancel); },
                  [self, copy](Result& result) {
                      if (self)
                          self->autoRetopo->finish(result, copy);
                  },
                  QStringLiteral("Loading geometry and building surface lookup..."));
    if (!hub.jobRunning)
        return;
    const QString text = QString::fromUtf8("QuadriFlow · Target %1 quads · Computing…").arg(options.faces);
    hub.operationProgress.operation = QStringLiteral("Auto Retopo");
    hub.operationProgress.setMessage(hub.operationProgress.generation, text);
    hub.statusText = text;
    hub.publish();
}

void WorkspaceAutoRetopo::finish(Result& result, const Object& high)
{
    if (!result.message.isEmpty()) {
        hub.statusText = result.message;
        hub.publish();
        return;
    }
    std::vector<Object> objects = hub.viewport->objects;
    const bool present = std::any_of(objects.begin(), objects.end(), [&high](const Object& object) {
        return object.id == high.id && object.geometry == high.geometry;
    });
    if (!present || result.objects.isEmpty()) {
        hub.statusText = QStringLiteral("Auto Retopo discarded: the source reference changed.");
        // The job runner ends the overlay operation after this: as a warning, with the status text.
        result.clearObjects();
        result.warningCount = 1;
        hub.publish();
        return;
    }
    Object low = result.objects.first();
    const auto taken = [&objects](const QString& name) {
        return std::any_of(objects.begin(), objects.end(), [&name](const Object& object) { return object.name == name; });
    };
    if (taken(low.name)) {
        const QString base = low.name.left(low.name.size() - 4);
        for (int n = 2;; ++n) {
            const QString name = base + QStringLiteral("_%1_low").arg(n);
            if (!taken(name)) {
                low.name = name;
                break;
            }
        }
    }
    const std::size_t faces = low.topology ? low.topology->faces.size() : 0;
    objects.push_back(std::move(low));
    const int index = int(objects.size()) - 1;
    hub.viewport->setObjects(std::move(objects));
    hub.viewport->setSelectedObjects({hub.viewport->objects[std::size_t(index)].id}, index);
    if (hub.viewport->editor)
        hub.viewport->editor->refreshToolAfterSceneChange();
    hub.statusText = QStringLiteral("Auto Retopo · %1 quads · %2 s · New editable Low created")
                         .arg(faces)
                         .arg(result.elapsedMs / 1000.0, 0, 'f', 2);
    hub.viewport->update();
    hub.publish();
}

} // namespace Retopo
