#include "app/shared/interface_helpers.h"

#include "ui/icons.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QVariant>

namespace QtUi {

namespace {

// Name and English description of every permission an automation client can hold, in the order
// the connection settings list them.
const std::pair<const char *, const char *> permissionCatalogue[] = {
    {"editBake", "Allow Bake Self base configuration and computation"},
    {"editPreferences", "Allow changing navigation settings and mouse bindings"},
    {"editScene", "Allow UV and Retopo scene object edits"},
    {"editBakeLayers", "Allow Bake layer editing and mask painting"},
    {"editRetopoTools", "Allow Retopo tool selection and settings"},
    {"editBakeSettings", "Allow Bake settings and profile changes"},
    {"editRetopoGeometry", "Allow Retopo geometry reads and edits"},
    {"editProjects", "Allow opening and saving projects across project changes"},
    {"editPaint", "Allow Paint layers, textures, masks, resolution and history"},
    {"editBakeJobs", "Allow Bake computation and cancellation"},
    {"exportBakeMaps", "Allow exporting Bake maps to files"},
    {"exportMeshes", "Allow exporting meshes to files"},
    {"activateLabs", "Allow switching laboratories"},
    {"editBakeScene", "Edit Bake scene selection"},
    {"editRetopoView", "Edit Retopo view"},
    {"editBakeView", "Edit Bake view"},
    {"editPaintView", "Edit Paint view"},
    {"editBakeVisibility", "Edit Bake object visibility"},
    {"editBakeProjection", "Edit Bake projection settings"},
    {"exportPaintMaps", "Allow exporting Paint maps to files"},
    {"editBakeCages", "Edit Bake source mode and cages"},
    {"editPaintResources", "Edit Paint mesh maps and material settings"},
    {"editBakeBevel", "Read and edit Bake Bevel groups, edges and vertices"},
    {"editWindowPresentation", "Allow changing fullscreen and application header visibility"},
    {"editWorkspaceLayout", "Allow changing workspace layout and status bar height"},
    {"editBakeGeometry", "Transform independent Bake objects"},
    {"editPaintSources", "Refresh linked Paint source"},
    {"editBakeSculpt", "Allow Bake Sculpt layer sessions and map changes"},
    {"editCustomMenus", "Allow changing custom menus and their shortcuts"},
    {"editShortcuts", "Allow changing default keyboard shortcuts"},
};

} // namespace

QPixmap tintedSvgPixmap(const QString &iconName, const QColor &color, int pixelSize, double strokeWidth)
{
    QByteArray svg = loadIconSvg(iconName);
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    svg.replace(QByteArrayLiteral("stroke-width=\"2\""),
                "stroke-width=\"" + QByteArray::number(strokeWidth, 'g', 6) + '"');
    QBuffer buffer(&svg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setScaledSize(QSize(pixelSize, pixelSize));
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

QString panelStyleSheet(const QString &panelName, const QString &settingsBackgroundName,
                        const QString &scrollBackgroundName)
{
    static const char *const rules[] = {
        "QWidget#%1 {background:#181b1c;color:#c3ceca;font-family:'Segoe UI';font-size:12px;}",
        "QWidget#%1 QLabel {color:#94a09f;background:transparent;}",
        "QFrame[panel=\"true\"] {background:#1e2223;border:1px solid #3c4341;border-radius:10px;}",
        "QPushButton {color:#c3ceca;background:#292e2f;border:1px solid #383e3e;border-radius:5px;padding:8px 6px;min-height:18px;}",
        "QPushButton[uiGridCell=\"true\"],QToolButton[uiGridCell=\"true\"] {padding:0;margin:0;min-width:0;min-height:0;}",
        "QPushButton:hover {background:#343a3b;border-color:#58615f;}",
        "QPushButton:disabled {color:#667271;border-color:#303636;background:#202526;}",
        "QPushButton[heading=\"true\"] {text-align:left;font-weight:600;background:transparent;border:0;padding:0;}",
        "QPushButton[quiet=\"true\"] {background:transparent;border:0;padding:3px;}",
        "QLineEdit,QComboBox {color:#e8eeed;background:#292e2f;border:1px solid #383e3e;border-radius:4px;padding:6px;min-height:18px;}",
        "QLineEdit:focus {border-color:#8ae6ba;}",
        "QComboBox QAbstractItemView {color:#c3ceca;background:#292e2f;border:1px solid #58615f;selection-background-color:#365542;}",
        "QTreeWidget {background:transparent;color:#b9c5be;border:0;outline:0;}",
        "QTreeWidget::item {height:30px;border:0;}",
        "QTreeWidget::item:selected {background:#2a3e33;color:#e1ece5;}",
        "QTreeWidget::item:hover {background:#2b3231;}",
        "QScrollArea {background:transparent;border:0;}",
        "QScrollBar:vertical {background:transparent;width:8px;margin:0;}",
        "QScrollBar::handle:vertical {background:#454e4d;border-radius:4px;min-height:25px;}",
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical {height:0;}",
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical {background:transparent;}",
        "QSplitter::handle {background:transparent;border:0;}",
        "QWidget#%2,QWidget#%3 {background:#181b1c;border:0;}",
        "QProgressBar {border:0;background:#303738;max-height:4px;}",
        "QProgressBar::chunk {background:#8ae6ba;}",
    };
    static const QString templateText = [] {
        QString text;
        for (const char *rule : rules)
            text += QStringLiteral("\n      ") + QLatin1String(rule);
        return text + QStringLiteral("\n    ");
    }();
    const QString settingsName = settingsBackgroundName.isEmpty() ? QStringLiteral("qtSettingsBackground")
                                                                  : settingsBackgroundName;
    const QString scrollName = scrollBackgroundName.isEmpty() ? QStringLiteral("qtScrollBackground")
                                                              : scrollBackgroundName;
    return templateText.arg(panelName, settingsName, scrollName)
        + QStringLiteral("QComboBox{padding-right:26px;}QComboBox::drop-down{subcontrol-origin:padding;"
                         "subcontrol-position:top right;width:24px;border:0;background:transparent;}"
                         "QComboBox::down-arrow{image:url(:/ui/chevron-down.svg);width:12px;height:8px;}");
}

QString comboBoxStyleSheet()
{
    return QStringLiteral(
        "QComboBox{background:#292e2f;color:#c3ceca;border:1px solid #383e3e;border-radius:5px;padding:5px 8px;"
        "min-height:20px;}QComboBox QAbstractItemView{background:#292e2f;color:#c3ceca;selection-background-color:"
        "#2a3e33;border:1px solid #58615f;}"
        "QComboBox{padding-right:26px;}QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:top right;"
        "width:24px;border:0;background:transparent;}QComboBox::down-arrow{image:url(:/ui/chevron-down.svg);"
        "width:12px;height:8px;}");
}

QString spinBoxStyleSheet()
{
    return QStringLiteral("QSpinBox{background:#292e2f;color:#bec6c1;border:1px solid #383e3e;border-radius:5px;"
                          "min-height:22px;padding:5px;padding-right:48px;}");
}

QString disclosureText(const QString &caption, bool expanded)
{
    return (expanded ? QStringLiteral("▾") : QStringLiteral("▸")) + QStringLiteral("  ") + caption;
}

QStringList knownPermissions(const QVariant &value)
{
    QStringList names;
    if (value.typeId() == QMetaType::QStringList) {
        names = value.toStringList();
    } else if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList items = value.toList();
        for (const QVariant &item : items) {
            if (item.typeId() == QMetaType::QString)
                names.append(item.toString());
        }
    }
    QStringList known;
    for (const auto &[name, description] : permissionCatalogue) {
        Q_UNUSED(description);
        const QString text = QString::fromLatin1(name);
        if (names.contains(text))
            known.append(text);
    }
    return known;
}

quint64 OperationProgress::begin(QString newOperation, QString newDetail, QString newCancellation)
{
    ++generation;
    kind = Running;
    active = true;
    operation = std::move(newOperation);
    detail = std::move(newDetail);
    cancellation = std::move(newCancellation);
    return generation;
}

bool OperationProgress::setMessage(quint64 operationGeneration, const QString &newDetail)
{
    if (operationGeneration != generation || !active)
        return false;
    detail = newDetail;
    return true;
}

bool OperationProgress::finish(quint64 operationGeneration, int finalKind, const QString &finalDetail)
{
    if (operationGeneration != generation || !active)
        return false;
    active = false;
    kind = finalKind;
    detail = finalDetail;
    cancellation.clear();
    return true;
}

void OperationProgress::reset()
{
    ++generation;
    kind = Idle;
    active = false;
    operation.clear();
    detail.clear();
    cancellation.clear();
}

QString OperationProgress::statusText() const
{
    static const QString separator = QStringLiteral(" \u00B7 ");
    QString text;
    switch (kind) {
    case Done: text = QStringLiteral("Done: "); break;
    case Failed: text = QStringLiteral("Failed: "); break;
    case Cancelled: text = QStringLiteral("Cancelled: "); break;
    case Warning: text = QStringLiteral("Warning: "); break;
    default: break;
    }
    text += operation;
    if (!detail.isEmpty()) {
        if (!text.isEmpty())
            text += separator;
        text += detail;
    }
    if (active && !cancellation.isEmpty())
        text += separator + cancellation;
    return text.isEmpty() ? QStringLiteral("Ready") : text;
}

} // namespace QtUi
