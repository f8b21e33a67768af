#include "app/app_shell.h"

#include "ui/icons.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/stable_busy_buttons.h"
#include "app/shared/translation.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>

namespace QtUi {

namespace {

const QString communityId = QStringLiteral("community");
const QString communityLabel = QStringLiteral("Community");
constexpr int headerHeight = 40;
constexpr int iconCellSide = 36;

const char* const headerStyle =
    "QWidget#tarvoxAppShell{background:#1c2021;color:#bdc8c4;border-bottom:1px solid #303736;}"
    "QWidget#tarvoxAppShell[homeVisible=\"true\"]{border-bottom-color:transparent;}"
    "QWidget#tarvoxAppShell QLabel{background:transparent;border:0;color:#bdc8c4;}"
    "QWidget#tarvoxAppShell QPushButton{background:transparent;color:#9da9a4;border:0;border-bottom:2px solid transparent;"
    "border-radius:0;padding:4px 8px;font-weight:600;}"
    "QWidget#tarvoxAppShell QPushButton:hover{background:#292e2f;color:#e8eeed;}"
    "QWidget#tarvoxAppShell QPushButton:checked{background:transparent;color:#8ae6ba;border-bottom-color:#8ae6ba;}"
    "QWidget#tarvoxAppShell QPushButton:checked:hover{background:#292e2f;}"
    "QWidget#tarvoxAppShell QPushButton:disabled{color:#59625f;}"
    "QWidget#tarvoxAppShell QPushButton::menu-indicator{image:none;}"
    "QWidget#tarvoxAppShell QPushButton[uiGridCell=\"true\"]{padding:0;min-width:0;min-height:0;}"
    "QMenu{background:#252b2b;color:#bdc8c4;border:1px solid #4a5551;border-radius:8px;padding:5px;"
    "font-family:'Segoe UI';font-size:12px;}"
    "QMenu::item{padding:8px 28px 8px 12px;margin:1px 0;border-radius:5px;}"
    "QMenu::item:selected{background:#304a3c;color:#e8eeed;}"
    "QMenu::item:disabled{color:#77817e;}"
    "QMenu::separator{height:1px;background:#414b47;margin:6px 12px;}";

// "Segoe UI" is the interface face; where it is missing the font matcher picks an installed sans-serif.
QFont headerFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    return font;
}

bool flag(const QJsonObject& object, const QString& key, bool fallback = false)
{
    return object.value(key).toBool(fallback);
}

// The first "send" entry of the bridge state's actions; an empty object when there is none.
QJsonObject sendEntry(const QJsonObject& bridgeState, bool* found)
{
    for (const QJsonValue& value : bridgeState.value(QStringLiteral("actions")).toArray()) {
        const QJsonObject action = value.toObject();
        if (action.value(QStringLiteral("id")).toString() == QLatin1String("send")) {
            *found = true;
            return action;
        }
    }
    *found = false;
    return {};
}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->updateGeometry();
}

QPixmap drawnIcon(const QString& id, const QColor& color)
{
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    if (id != communityId)
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // The community service's mark in a 20-unit box: two cheeks, a brow and a chin arc, two eyes.
    painter.drawLine(QPointF(4.5, 6.5), QPointF(3.2, 13.5));
    painter.drawLine(QPointF(15.5, 6.5), QPointF(16.8, 13.5));
    QPainterPath brow;
    brow.moveTo(4.5, 6.5);
    brow.quadTo(10, 3.6, 15.5, 6.5);
    painter.drawPath(brow);
    QPainterPath chin;
    chin.moveTo(3.2, 13.5);
    chin.quadTo(10, 17.4, 16.8, 13.5);
    painter.drawPath(chin);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(7.6, 10.4), 0.9, 1.0);
    painter.drawEllipse(QPointF(12.4, 10.4), 0.9, 1.0);
    return pixmap;
}

QString laboratoryWindowText(const QString& lab, bool detached)
{
    QString name = QStringLiteral("Retopo");
    if (lab == QLatin1String("uv"))
        name = QStringLiteral("UV");
    else if (lab == QLatin1String("sculpt"))
        name = QStringLiteral("Sculpt");
    else if (lab == QLatin1String("paint"))
        name = QStringLiteral("Paint");
    else if (lab == QLatin1String("bake"))
        name = QStringLiteral("Bake");
    return detached ? QStringLiteral("Return %1 to Main Window").arg(name)
                    : QStringLiteral("Move %1 to Separate Window").arg(name);
}

} // namespace

ShellMenu::ShellMenu(QWidget* parent)
    : QMenu(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTipsVisible(true);
}

bool ShellMenu::event(QEvent* event)
{
    const bool result = QMenu::event(event);
    // A style may add a shadow effect when polishing; the rounded frame draws its own edge.
    if ((event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) && graphicsEffect())
        setGraphicsEffect(nullptr);
    return result;
}

AppShell::AppShell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tarvoxAppShell"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(headerHeight);
    setFont(headerFont());
    setStyleSheet(QString::fromLatin1(headerStyle));

    layout = new QHBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(4);

    QtUi::ensureIconResources();
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("appShell_logo"));
    const qreal ratio = devicePixelRatioF();
    const QSize logoSize(27, 29);
    QPixmap logoPixmap = QIcon(QStringLiteral(":/brand/desktop/tarvox.svg")).pixmap(logoSize, ratio);
    if (logoPixmap.isNull()) {
        logoPixmap = QIcon(QStringLiteral(":/tarvox.ico")).pixmap(logoSize, ratio);
        if (!logoPixmap.isNull()) {
            QPainter painter(&logoPixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRectF(QPointF(0, 0), logoPixmap.deviceIndependentSize()), QColor(QStringLiteral("#8fe0b8")));
        }
    }
    logo->setPixmap(logoPixmap);
    layout->addWidget(logo, 0, Qt::AlignVCenter);

    brandLabel = new QLabel(QStringLiteral("TARVOX3D"), this);
    brandLabel->setObjectName(QStringLiteral("appShell_brand"));
    brandLabel->setStyleSheet(QStringLiteral("font-size:17px;font-weight:bold;color:#e8eeed;"));
    layout->addWidget(brandLabel, 0, Qt::AlignVCenter);

    versionLabel = new QLabel(brandLabel);
    versionLabel->setObjectName(QStringLiteral("appShell_version"));
    versionLabel->hide();
    QFile package(QStringLiteral(":/brand/package.json"));
    if (package.open(QIODevice::ReadOnly)) {
        const QString version = QJsonDocument::fromJson(package.readAll()).object().value(QStringLiteral("version")).toString();
        if (!version.isEmpty())
            versionLabel->setText(QStringLiteral("v") + version);
    }

    // File menu.
    QPushButton* fileButton = addShellButton(QStringLiteral("File"), QStringLiteral("file"));
    auto* fileMenu = new ShellMenu(fileButton);
    fileMenu->setAccessibleName(fileButton->text());
    QAction* newProject = addShellAction(fileMenu, QStringLiteral("New Project"), QStringLiteral("newProject"));
    newProject->setIcon(QIcon(tintedSvgPixmap(QStringLiteral("file"), QColor(QStringLiteral("#c3ceca")), 48, 2)));
    addShellAction(fileMenu, QStringLiteral("Open Project…\tCtrl+O"), QStringLiteral("open"));
    recentMenu = new ShellMenu(fileMenu);
    recentMenu->setProperty("shellSource", QStringLiteral("Open Recent"));
    recentMenu->setTitle(shellText(QStringLiteral("Open Recent")));
    fileMenu->addMenu(recentMenu);
    addShellAction(fileMenu, QStringLiteral("Save\tCtrl+S"), QStringLiteral("saveProject"));
    addShellAction(fileMenu, QStringLiteral("Save As…\tCtrl+Shift+S"), QStringLiteral("saveAs"));
    fileMenu->addSeparator();
    auto* importMenu = new ShellMenu(fileMenu);
    importMenu->setProperty("shellSource", QStringLiteral("Import"));
    importMenu->setTitle(shellText(QStringLiteral("Import")));
    fileMenu->addMenu(importMenu);
    addShellAction(importMenu, QStringLiteral("Reference Mesh for Retopo…"), QStringLiteral("fileImportRetopo"));
    addShellAction(importMenu, QStringLiteral("UV Mesh…"), QStringLiteral("importUV"));
    addShellAction(importMenu, QStringLiteral("Meshes for Bake…"), QStringLiteral("fileImportBake"));
    auto* exportMenu = new ShellMenu(fileMenu);
    exportMenu->setProperty("shellSource", QStringLiteral("Export"));
    exportMenu->setTitle(shellText(QStringLiteral("Export")));
    fileMenu->addMenu(exportMenu);
    addShellAction(exportMenu, QStringLiteral("UV Mesh…"), QStringLiteral("fileExportUV"));
    addShellAction(exportMenu, QStringLiteral("Retopo Mesh…"), QStringLiteral("fileExportRetopo"));
    addShellAction(exportMenu, QStringLiteral("Baked Maps…"), QStringLiteral("bake:exportMaps"));
    fileMenu->addSeparator();
    addShellAction(fileMenu, QStringLiteral("Settings…"), QStringLiteral("settings"));
    addShellAction(fileMenu, QStringLiteral("Move Retopo to Separate Window"), QStringLiteral("laboratoryWindow"))->setVisible(false);
    fileButton->setMenu(fileMenu);
    connect(fileMenu, &QMenu::aboutToShow, this, [this] { applyState(); });

    // Lab tabs; paint and sculpt are reached from inside the labs, not from here.
    for (const auto& [id, label] : {std::pair{QStringLiteral("retopo"), QStringLiteral("RETOPO")},
                                    std::pair{QStringLiteral("uv"), QStringLiteral("UV")},
                                    std::pair{QStringLiteral("bake"), QStringLiteral("BAKE")}}) {
        QPushButton* tab = addShellButton(label, id);
        tab->setCheckable(true);
        tabButtons.insert(id, tab);
        connect(tab, &QPushButton::clicked, this, [this, id = id] { requestLabSwitch(id); });
    }
    layout->addStretch(1);

    for (const auto& [id, label] : {std::pair{QStringLiteral("updates"), QStringLiteral("Updates")},
                                    std::pair{QStringLiteral("donate"), QStringLiteral("Donate")},
                                    std::pair{QStringLiteral("feedback"), QStringLiteral("Feedback")},
                                    std::pair{communityId, communityLabel}}) {
        QPushButton* button = addShellButton(label, id);
        connect(button, &QPushButton::clicked, this, [this, id = id] { sendCommand(id, {}); });
    }

    bridgeSendButton = addShellButton(QStringLiteral("Send to Blender"), QStringLiteral("bridgeSend"));
    bridgeSendButton->setIcon(QIcon(QStringLiteral(":/brand/desktop/blender.svg")));
    bridgeSendButton->hide();
    connect(bridgeSendButton, &QPushButton::clicked, this, [this] {
        if (bridgeSendHandler && bridgeSendButton->isEnabled())
            bridgeSendHandler();
    });

    AppLanguage::bind(this, [this] { retranslate(); });

    setEnabled(false); // until a shell state says the window is ready
    relayout();
}

QSize AppShell::minimumSizeHint() const
{
    return {560, headerHeight};
}

void AppShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (height() != headerHeight)
        setFixedHeight(headerHeight);
    relayout();
}

QPushButton* AppShell::addShellButton(const QString& label, const QString& id)
{
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("appShell_") + id);
    button->setProperty("shellLabelTooltip", true);
    button->setProperty("shellSource", label);
    setShellLabel(button, shellText(label));
    button->setIcon(shellIcon(id));
    button->setIconSize(QSize(18, 18));
    Grid::markAction(button, 2);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(button);
    return button;
}

QAction* AppShell::addShellAction(QMenu* menu, const QString& label, const QString& id)
{
    QAction* action = menu->addAction(shellText(label));
    action->setProperty("shellSource", label);
    action->setObjectName(QStringLiteral("appShell_") + id);
    menuActions.insert(id, action);
    connect(action, &QAction::triggered, this, [this, id] { sendCommand(id, {}); });
    return action;
}

void AppShell::sendCommand(const QString& command, const QJsonObject& arguments)
{
    if (commandHandler)
        commandHandler(command, arguments);
}

QString AppShell::shellText(const QString& english)
{
    if (english == QLatin1String("RETOPO"))
        return AppLanguage::translate(QStringLiteral("shell.RETOPO"), QStringLiteral("Retopology"));
    if (english == QLatin1String("BAKE"))
        return AppLanguage::translate(QStringLiteral("shell.BAKE"), QStringLiteral("Baking"));
    return AppLanguage::translate(QStringLiteral("shell.") + english, english);
}

QIcon AppShell::shellIcon(const QString& id)
{
    static const QHash<QString, QString> lineIcons{
        {QStringLiteral("file"), QStringLiteral("file")},
        {QStringLiteral("retopo"), QStringLiteral("vector-polygon")},
        {QStringLiteral("uv"), QStringLiteral("grid-2x2-check")},
        {QStringLiteral("bake"), QStringLiteral("microwave")},
        {QStringLiteral("updates"), QStringLiteral("rotate-cw-clock")},
        {QStringLiteral("donate"), QStringLiteral("heart")},
        {QStringLiteral("feedback"), QStringLiteral("message-square-reply")},
    };
    const QColor off(QStringLiteral("#9da9a4"));
    const QColor on(QStringLiteral("#8ae6ba"));
    QIcon icon;
    const auto named = lineIcons.constFind(id);
    if (named != lineIcons.constEnd()) {
        icon.addPixmap(tintedSvgPixmap(*named, off, 40, 2), QIcon::Normal, QIcon::Off);
        icon.addPixmap(tintedSvgPixmap(*named, on, 40, 2), QIcon::Normal, QIcon::On);
    } else {
        icon.addPixmap(drawnIcon(id, off), QIcon::Normal, QIcon::Off);
        icon.addPixmap(drawnIcon(id, on), QIcon::Normal, QIcon::On);
    }
    return icon;
}

void AppShell::setShellLabel(QPushButton* button, const QString& text)
{
    if (!button)
        return;
    button->setProperty("shellFullLabel", text);
    button->setText(button->property("uiGridCell").toBool() ? QString() : text);
    button->setAccessibleName(text);
    if (button->property("shellLabelTooltip").toBool())
        button->setToolTip(QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"));
}

QString AppShell::bridgeTargetName(const QString& label)
{
    if (label.startsWith(QLatin1String("Send to ")))
        return label.mid(8);
    if (label.startsWith(QLatin1String("Sending to ")) && label.endsWith(QStringLiteral("…")) && label.size() >= 12)
        return label.mid(11, label.size() - 12);
    if (label.startsWith(QLatin1String("Applied in ")) && label.endsWith(QStringLiteral(" ✓")) && label.size() >= 13)
        return label.mid(11, label.size() - 13);
    return {};
}

QString AppShell::bridgeSendText(const QString& label)
{
    const QString tool = bridgeTargetName(label);
    if (label.startsWith(QLatin1String("Send to ")))
        return shellText(QStringLiteral("Send to %1")).replace(QStringLiteral("%1"), tool);
    if (label.startsWith(QLatin1String("Sending to ")) && label.endsWith(QStringLiteral("…")) && label.size() >= 12)
        return shellText(QStringLiteral("Sending to %1…")).replace(QStringLiteral("%1"), tool);
    if (label.startsWith(QLatin1String("Applied in ")) && label.endsWith(QStringLiteral(" ✓")) && label.size() >= 13)
        return shellText(QStringLiteral("Applied in %1 ✓")).replace(QStringLiteral("%1"), tool);
    return label.isEmpty() ? QString() : shellText(label);
}

void AppShell::setShellState(const QJsonObject& state)
{
    shellState = state;
    const QString version = state.value(QStringLiteral("version")).toString();
    if (!version.isEmpty())
        versionLabel->setText(version);
    applyState();
}

void AppShell::setRecentProjects(const QJsonObject& state)
{
    const QJsonValue old = workspaceState.value(QStringLiteral("recentProjects"));
    workspaceState = state;
    if (state.value(QStringLiteral("recentProjects")) != old)
        rebuildRecentMenu();
    applyState();
}

void AppShell::setBridgeState(const QJsonObject& state)
{
    bridgeState = state;
    applyState();
}

void AppShell::setOwnsActiveLab(bool owns)
{
    if (owns == ownsActiveLab)
        return;
    ownsActiveLab = owns;
    applyState();
    relayout();
}

void AppShell::setHomeVisible(bool visible)
{
    if (visible != homeVisible) {
        homeVisible = visible;
        setProperty("homeVisible", visible);
        repolish(this);
        update();
    }
    for (QPushButton* tab : std::as_const(tabButtons))
        tab->setVisible(!visible);
    applyState();
}

void AppShell::setAccountProfile(const QJsonObject& profile)
{
    setSignedIn(!profile.isEmpty());
}

void AppShell::setSignedIn(bool value)
{
    signedIn = value;
}

void AppShell::laboratoryWindowMenu(const QString& lab, bool detached)
{
    if (lab == laboratoryWindowLab && detached == laboratoryWindowDetached)
        return;
    laboratoryWindowLab = lab;
    laboratoryWindowDetached = detached;
    if (QAction* action = menuActions.value(QStringLiteral("laboratoryWindow"))) {
        const QString english = laboratoryWindowText(lab, detached);
        action->setProperty("shellSource", english);
        action->setText(shellText(english));
    }
    applyState();
}

void AppShell::syncFrom(AppShell* other, const QString& lab)
{
    if (!other || other == this)
        return;
    other->setHomeVisible(false);
    QJsonObject workspace = workspaceState;
    workspace.insert(QStringLiteral("active"), lab);
    other->setRecentProjects(workspace);
    other->shellState = shellState;
    const QString version = shellState.value(QStringLiteral("version")).toString();
    if (!version.isEmpty())
        other->versionLabel->setText(version);
    other->applyState();
    other->bridgeState = bridgeState;
    other->applyState();
    other->setSignedIn(signedIn);
}

void AppShell::requestLabSwitch(const QString& lab)
{
    if (flag(shellState, QStringLiteral("transientBusy"))) {
        if (messageHandler)
            messageHandler(shellText(
                QStringLiteral("Finishing the UV edit; try switching laboratories again when it is applied.")));
    } else {
        sendCommand(QStringLiteral("activate"), QJsonObject{{QStringLiteral("tab"), lab}});
    }
    applyState(); // the click toggled the tab; the state decides which one is checked
}

void AppShell::retranslate()
{
    for (QObject* object : findChildren<QObject*>()) {
        const QString source = object->property("shellSource").toString();
        if (source.isEmpty())
            continue;
        const QString text = shellText(source);
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            menu->setTitle(text);
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            action->setText(text);
        } else if (auto* button = qobject_cast<QPushButton*>(object)) {
            setShellLabel(button, text);
            if (button->objectName() == QLatin1String("appShell_file") && button->menu())
                button->menu()->setAccessibleName(text);
        }
    }
    applyState();
}

void AppShell::rebuildRecentMenu()
{
    recentMenu->clear();
    recentMenu->ensurePolished();
    const QJsonArray projects = workspaceState.value(QStringLiteral("recentProjects")).toArray();
    const QFontMetrics metrics(recentMenu->font());
    for (const QJsonValue& value : projects) {
        const QJsonObject project = value.toObject();
        const QString path = project.value(QStringLiteral("path")).toString();
        const QJsonValue name = project.value(QStringLiteral("name"));
        const QString display = name.isString() ? name.toString() : QFileInfo(path).fileName();
        QAction* action = recentMenu->addAction(metrics.elidedText(display, Qt::ElideMiddle, 280));
        action->setToolTip(display + QLatin1Char('\n') + path);
        connect(action, &QAction::triggered, this,
                [this, path] { sendCommand(QStringLiteral("openRecent"), QJsonObject{{QStringLiteral("path"), path}}); });
    }
    if (projects.isEmpty()) {
        QAction* none = recentMenu->addAction(shellText(QStringLiteral("No recent projects")));
        none->setProperty("shellSource", QStringLiteral("No recent projects"));
        none->setEnabled(false);
        none->setProperty("shellAlwaysDisabled", true);
    } else {
        recentMenu->addSeparator();
        QAction* clear = recentMenu->addAction(shellText(QStringLiteral("Clear Recent")));
        clear->setProperty("shellSource", QStringLiteral("Clear Recent"));
        connect(clear, &QAction::triggered, this, [this] { sendCommand(QStringLiteral("clearRecent"), {}); });
    }
}

void AppShell::applyState()
{
    const bool enabled = flag(shellState, QStringLiteral("ready")) && !flag(shellState, QStringLiteral("modal"));
    const bool busy = flag(workspaceState, QStringLiteral("busy")) || flag(workspaceState, QStringLiteral("preparing"))
        || flag(workspaceState.value(QStringLiteral("bake")).toObject(), QStringLiteral("busy"))
        || flag(shellState, QStringLiteral("busy"));
    const bool blocked = busy || flag(shellState, QStringLiteral("transientBusy"));

    StableBusyButtons::setBusy(this, enabled && blocked);
    setEnabled(enabled);

    const QString active = workspaceState.value(QStringLiteral("active")).toString();
    const bool uvAvailable = flag(shellState, QStringLiteral("uvAvailable"), true);
    for (auto it = tabButtons.cbegin(); it != tabButtons.cend(); ++it) {
        it.value()->setEnabled(!busy && (it.key() != QLatin1String("uv") || uvAvailable));
        it.value()->setChecked(it.key() == active);
    }

    bool hasSend = false;
    const QJsonObject send = sendEntry(bridgeState, &hasSend);
    const bool sendEnabled = send.value(QStringLiteral("enabled")).toBool(false);
    bridgeSendButton->setVisible(ownsActiveLab && !homeVisible && hasSend);
    StableBusyButtons::setBusy(bridgeSendButton,
                               enabled && ownsActiveLab && !homeVisible && hasSend && (blocked || !sendEnabled));
    bridgeSendButton->setEnabled(ownsActiveLab && !blocked && sendEnabled);
    if (hasSend) {
        const QString label = send.value(QStringLiteral("label")).toString();
        const QString tool = bridgeTargetName(label);
        setShellLabel(bridgeSendButton, bridgeSendText(label));
        bridgeSendButton->setIcon(tool == QLatin1String("Blender")
                                      ? QIcon(QStringLiteral(":/brand/desktop/blender.svg"))
                                      : QIcon(tintedSvgPixmap(QStringLiteral("file-up"), QColor(QStringLiteral("#c3ceca")), 48, 2)));
        bridgeSendButton->setProperty("shellLabelTooltip", false);
        bridgeSendButton->setToolTip(
            shellText(QStringLiteral("Send the current result back to %1 (Ctrl+Enter)")).replace(QStringLiteral("%1"), tool));
    }

    for (QAction* action : std::as_const(menuActions))
        action->setEnabled(!blocked);
    for (QAction* action : recentMenu->actions()) {
        if (!action->property("shellAlwaysDisabled").toBool())
            action->setEnabled(!blocked);
    }
    recentMenu->menuAction()->setEnabled(!blocked);
    auto set = [this](const char* id, bool on) {
        if (QAction* action = menuActions.value(QString::fromLatin1(id)))
            action->setEnabled(on);
    };
    const QJsonObject bake = workspaceState.value(QStringLiteral("bake")).toObject();
    const bool canSave = !blocked && flag(shellState, QStringLiteral("canSave"));
    set("settings", true);
    if (QAction* labWindow = menuActions.value(QStringLiteral("laboratoryWindow"))) {
        labWindow->setVisible(!laboratoryWindowLab.isEmpty() && !homeVisible);
        labWindow->setEnabled(!blocked);
    }
    set("saveProject", canSave);
    set("saveAs", canSave);
    set("fileExportRetopo", !blocked && flag(workspaceState, QStringLiteral("hasRetopoMesh")));
    set("importUV", !blocked && uvAvailable);
    set("fileExportUV", !blocked && flag(shellState, QStringLiteral("hasUV")));
    set("bake:exportMaps", !blocked && active == QLatin1String("bake") && flag(bake, QStringLiteral("hasMaps")));

    relayout();
}

void AppShell::makeIconCell(QPushButton* button)
{
    const bool wasCell = button->property("uiGridCell").toBool();
    button->setText(QString());
    Grid::ensureManaged(button);
    button->setProperty("uiGridCell", true);
    button->setProperty("uiGridSpanX", 2);
    button->setProperty("uiGridSpanY", 2);
    button->ensurePolished();
    button->setFixedSize(iconCellSide, iconCellSide);
    if (!wasCell)
        repolish(button);
}

void AppShell::relayout()
{
    if (relayoutRunning || !layout || !brandLabel)
        return;
    relayoutRunning = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{relayoutRunning};

    QList<QPushButton*> buttons = findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);

    QJsonArray buttonEntries;
    for (QPushButton* button : std::as_const(buttons)) {
        buttonEntries.append(QJsonObject{{QStringLiteral("id"), button->objectName()},
                                         {QStringLiteral("label"), button->property("shellFullLabel").toString()},
                                         {QStringLiteral("hidden"), button->isHidden()},
                                         {QStringLiteral("font"), button->font().toString()},
                                         {QStringLiteral("icon"), !button->icon().isNull()},
                                         {QStringLiteral("iconWidth"), button->iconSize().width()},
                                         {QStringLiteral("iconHeight"), button->iconSize().height()}});
    }
    const QByteArray signature = QJsonDocument(QJsonObject{{QStringLiteral("width"), width()},
                                                           {QStringLiteral("dpr"), devicePixelRatioF()},
                                                           {QStringLiteral("font"), font().toString()},
                                                           {QStringLiteral("version"), versionLabel->text()},
                                                           {QStringLiteral("versionFont"), versionLabel->font().toString()},
                                                           {QStringLiteral("buttons"), buttonEntries}})
                                     .toJson(QJsonDocument::Compact);
    if (signature == layoutSignature)
        return;

    for (QPushButton* button : std::as_const(buttons)) {
        const bool wasCell = button->property("uiGridCell").toBool();
        button->setText(button->property("shellFullLabel").toString());
        Grid::markAction(button, 2);
        button->setProperty("uiGridCell", false);
        button->setMinimumWidth(0);
        button->setMaximumWidth(QWIDGETSIZE_MAX);
        if (wasCell)
            repolish(button);
    }
    brandLabel->show();
    if (auto* logo = findChild<QLabel*>(QStringLiteral("appShell_logo")))
        logo->setToolTip(QStringLiteral("Tarvox3D ") + versionLabel->text());

    layout->setSpacing(4);
    layout->invalidate();
    QString mode = QStringLiteral("full");
    if (width() < layout->sizeHint().width()) {
        mode = QStringLiteral("secondary-icons");
        for (QPushButton* button : std::as_const(buttons)) {
            if (button->objectName() != QLatin1String("appShell_file") && !tabButtons.key(button).size())
                makeIconCell(button);
        }
        layout->invalidate();
    }
    if (width() < layout->sizeHint().width()) {
        mode = QStringLiteral("icons");
        brandLabel->hide();
        for (QPushButton* button : std::as_const(buttons))
            makeIconCell(button);
        layout->invalidate();
    }
    layoutSignature = signature;
    setProperty("responsiveMode", mode);
    layout->activate();
}

} // namespace QtUi
