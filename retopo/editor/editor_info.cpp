// The tool information of the editor: the "?" button of the options header with its popup, the compact
// tool card beside a shelf button, and the legend of every tool's mouse and keyboard controls.

#include "retopo/editor/editor.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/navigation.h"
#include "app/shared/shortcut_state.h"
#include "app/shared/small_widgets.h"
#include "app/shared/translation.h"
#include "retopo/editor/tool_info_popup.h"
#include "retopo/editor/tools/transform/transform.h"
#include "retopo/view/viewport.h"
#include "ui/shortcut_rules.h"

#include <QComboBox>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

namespace Retopo {

namespace {

QString translated(const char* text)
{
    return translateText(QString::fromUtf8(text));
}

using Rows = QList<QPair<QString, QString>>;

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

void Editor::initToolInfo(QHBoxLayout* header)
{
    labKeys = LabKeys::load(QStringLiteral("retopo"));

    infoButton = new QToolButton(toolOptions);
    infoButton->setObjectName(QStringLiteral("retopoToolInfo"));
    infoButton->setText(QStringLiteral("?"));
    infoButton->setArrowType(Qt::NoArrow);
    infoButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    infoButton->setCheckable(true);
    infoButton->setFocusPolicy(Qt::NoFocus);
    QtUi::Grid::markCell(infoButton, 2);
    infoButton->setAccessibleName(translated("Current tool controls"));
    infoButton->setToolTip(translated("Hold left mouse button to view tool controls; release to close"));
    infoButton->setStyleSheet(QStringLiteral(
        "QToolButton{color:#aeb4b3;background:transparent;border:1px solid #494e4d;border-radius:12px;padding:0;"
        "font:600 13px 'Segoe UI';} QToolButton:hover,QToolButton:checked{color:#e2e5e4;background:#353a39;"
        "border-color:#747b78;}"));
    header->addWidget(infoButton);

    infoPopup = new ToolInfoPopup(toolOptions);
    QToolButton* button = infoButton;
    infoPopup->onHidden = [button] {
        button->setChecked(false);
        button->setDown(false);
    };

    connect(infoButton, &QToolButton::pressed, this, [this] {
        if (hasBlockingWork()) {
            infoButton->setChecked(false);
            return;
        }
        showToolInfo(-1, nullptr);
    });
    connect(infoButton, &QToolButton::released, this, [this] {
        if (infoPopup)
            infoPopup->hide();
    });

    // Key map changes reach the tool texts within half a second while the panel is shown.
    toolTextTimer = new QTimer(this);
    toolTextTimer->setInterval(500);
    connect(toolTextTimer, &QTimer::timeout, this, [this] {
        if (toolOptions && toolOptions->isVisible())
            refreshToolTexts(true);
    });
    toolTextTimer->start();
}

std::vector<LegendSection> Editor::toolLegend(int tool, bool modal, QString* title) const
{
    if (tool < 0)
        tool = currentTool;
    const bool transformLegend = modal && transformActive;
    const bool loopCutLegend = modal && !transformLegend && loopCutModalActive;
    QString name = toolLabel(tool);
    const qsizetype cut = name.indexOf(QStringLiteral(" ("));
    if (cut >= 0)
        name = name.left(cut);
    std::vector<LegendSection> sections;
    const auto section = [&sections](const char* sectionTitle, const Rows& rows) {
        appendLegendSection(sections, u(sectionTitle), rows);
    };
    const auto key = [this](const char* defaultKey) { return keyLabel(u(defaultKey)); };
    const auto componentType = [&] {
        section("COMPONENT TYPE",
                {{key("1"), u("Vertices")}, {key("2"), u("Edges")}, {key("3"), u("Faces")}, {key("4"), u("Loop")}});
    };

    if (transformLegend) {
        if (transformTool().mode == 3) {
            name = translated("Edge Slide");
            section("EDGE SLIDE", {{u("Mouse"), u("Choose the neighboring edge and slide")},
                                   {u("0…1"), u("Fraction of edge length")},
                                   {u("Shift"), u("Fine movement")},
                                   {u("LMB / Enter"), u("Apply")},
                                   {u("RMB / Esc"), u("Cancel")}});
        } else {
            static const char* const titles[] = {"Move selection", "Scale selection", "Rotate selection"};
            name = translated(titles[std::clamp(transformTool().mode, 0, 2)]);
            QString again = translated("G again in Move");
            const QString g = QtUi::layoutKeyText(keyLabel(QStringLiteral("G")), QtUi::currentKeyboardLayout());
            if (g != QLatin1String("G"))
                again.replace(QRegularExpression(QStringLiteral("(?<![A-Za-z0-9_])G(?![A-Za-z0-9_])")), g);
            section("TRANSFORM", {{again, u("Slide along neighboring edges")},
                                  {u("X / Y / Z"), u("Constrain to a world axis")},
                                  {u("type+0–9"), u("Enter an exact value")},
                                  {u("Shift"), u("Use a finer step")},
                                  {u("LMB"), u("Apply the transform")},
                                  {u("RMB"), u("Cancel the transform")},
                                  {u("Esc"), u("Cancel the transform")}});
        }
    } else if (loopCutLegend || tool == LoopCutTool) {
        name = translated("Loop Cut");
        section("CUT & SLIDE", {{u("Ctrl+Wheel"), u("Change the number of cuts")},
                                {u("LMB+drag"), u("Slide the new loops; release to apply")},
                                {u("RMB"), u("While sliding: center and apply")},
                                {u("Esc"), u("Cancel the cut")}});
    } else {
        switch (tool) {
        case SelectTool: {
            const int shape = selectionShapeCombo ? selectionShapeCombo->currentIndex() : 2;
            if (selectLoopCheck && selectLoopCheck->isChecked()) {
                name = translated("Select · Loop");
                section("LOOP SELECTION", {{u("LMB"), u("Select the hovered loop")},
                                           {u("Shift+LMB"), u("Add a loop")},
                                           {u("RMB"), u("Remove a loop")},
                                           {u("Ctrl+LMB"), u("Remove a loop (alternative)")}});
            } else if (shape == 2) {
                name = translated("Select · Circle");
                section("PAINT SELECTION", {{u("LMB+drag"), u("Paint a new selection")},
                                            {u("Shift+LMB+drag"), u("Add to the selection")},
                                            {u("RMB+drag"), u("Remove from the selection")},
                                            {u("Ctrl+LMB+drag"), u("Remove (alternative)")},
                                            {u("Esc"), u("Cancel the current stroke")}});
                section("BRUSH SIZE", {{u("Ctrl+Wheel"), u("Change radius")},
                                       {u("Ctrl+Shift+Wheel"), u("Change radius in small steps")},
                                       {key("["), u("Decrease radius")},
                                       {key("]"), u("Increase radius")}});
            } else {
                name = translated(shape == 1 ? "Select · Box" : "Select · Lasso");
                section("COMPONENT SELECTION", {{u("LMB+drag"), u("Draw a selection area")},
                                                {u("Shift+LMB+drag"), u("Add an area")},
                                                {u("RMB"), u("Remove the hovered component")},
                                                {u("RMB+drag"), u("Remove a selection area")},
                                                {u("Ctrl+LMB"), u("Select a path to a component")},
                                                {u("Ctrl+LMB+drag"), u("Move or weld a component")}});
                section("EDIT COMPONENTS", {{u("Ctrl+RMB"), u("Collapse the hovered edge or face")},
                                            {u("Ctrl+MMB"), u("Dissolve the hovered component")},
                                            {u("Esc"), u("Cancel the subtract area / clear selection")}});
            }
            componentType();
            break;
        }
        case CreateTool:
            name = translated("Create · ") + (createMethodCombo ? createMethodCombo->currentText() : QString());
            section("BUILD", {{u("LMB+drag"), u("Place geometry; release to confirm")},
                              {u("Ctrl+LMB"), u("Select a component")},
                              {u("Ctrl+LMB+drag"), u("Move or weld a component")},
                              {u("Ctrl+Shift+LMB"), u("Toggle a component")},
                              {u("RMB"), u("Clear selection when idle")}});
            section("METHOD", {{key("1"), u("Vertex")},
                               {key("2"), u("Edge")},
                               {key("3"), u("Triangle")},
                               {key("4"), u("Quad")},
                               {key("5"), u("Tri/Quad")},
                               {key("6"), u("Quad+")}});
            section("EDIT WHILE BUILDING",
                    {{u("hold+") + key("J") + u("+LMB"), u("Split an edge or face")},
                     {u("hold+Shift"), u("Preview Fill Hole")},
                     {u("Ctrl+RMB"), u("Collapse the hovered edge or face")},
                     {u("Ctrl+MMB"), u("Dissolve the hovered component")},
                     {u("Esc"), u("Cancel placement / clear selection")}});
            break;
        case MoveTool:
        case RelaxTool:
            section("BRUSH",
                    {{u("LMB+drag"), u(tool == MoveTool ? "Move surface vertices" : "Smooth surface vertices")},
                     {u("Ctrl+Wheel"), u("Change radius")},
                     {u("Ctrl+Shift+Wheel"), u("Change radius in small steps")},
                     {key("["), u("Decrease radius")},
                     {key("]"), u("Increase radius")},
                     {u("Ctrl+LMB+drag"), u("Adjust strength: left decreases, right increases")},
                     {u("Ctrl+RMB+drag"), u("Adjust the inner circle: left smaller / softer, right larger / harder")},
                     {u("hold+Ctrl"), u("Red left: decrease · green right: increase")}});
            section("FINISH", {{u("release"), u("Release the mouse button to finish")},
                               {u("Esc"), u("Cancel stroke or parameter adjustment")},
                               {u("RMB"), u("Clear selection when idle")}});
            section("SOFT EDGE", {{u("Inner circle"), u("Full brush strength inside")},
                                  {u("Outer ring"), u("Strength fades toward the edge")}});
            break;
        case ContoursTool:
            section("RINGS", {{u("LMB+drag"), u("Draw a cross-section on empty space")},
                              {u("Ctrl+LMB+drag"), u("Draw a cross-section anywhere")},
                              {u("LMB+drag"), u("On a ring: select and slide it")},
                              {u("Ctrl+Wheel"), u("Change spans / intermediate cuts")},
                              {u("Ctrl+Shift+Wheel"), u("Twist the ring (Contours active)")},
                              {u("Ctrl+Alt+Wheel"), u("Change the selected ring's spans")},
                              {u("RMB"), u("Cancel drag; clear selection when idle")},
                              {u("Esc"), u("Cancel the current operation")}});
            break;
        case StrokesTool:
            section("DRAW STRIPS", {{u("LMB"), u("Click start, then end vertex to select a path")},
                                    {u("LMB+drag"), u("No selection: trace existing edges to select")},
                                    {u("LMB+drag"), u("Into empty space: draw a surface strip")},
                                    {u("Ctrl+LMB+drag"), u("Draw geometry even along a boundary")},
                                    {u("LMB+drag"), u("Bridge: draw between matching vertices of two selected sides")},
                                    {u("Ctrl+Wheel"), u("Adjust segments / bridge rows during or after the stroke")},
                                    {u("Ctrl+LMB+drag"), u("Drag a white handle to reshape")},
                                    {u("hold+Shift"), u("Preview Fill Hole")},
                                    {u("RMB"), u("Cancel stroke; clear selection when idle")},
                                    {u("Esc"), u("Cancel stroke / clear selection")}});
            section("FREE PATH SHAPE", {{u("Parallel"), u("Keep the extruded profile parallel")},
                                        {u("Bend"), u("Turn the profile with the stroke direction")},
                                        {u("Flex"), u("Bend more and fit the High tangent plane")},
                                        {u("After drawing"), u("Switch modes to reshape the last free path")},
                                        {u("Bridge / patch"), u("Existing boundary constraints take priority")}});
            break;
        case KnifeTool:
            section("CUT", {{u("LMB"), u("Cut at the cursor; continue the path")},
                            {u("Shift"), u("Snap to an edge midpoint")},
                            {u("Ctrl"), u("Ignore snapping")},
                            {u("RMB"), u("Start a new path; keep applied cuts")},
                            {u("Backspace"), u("Undo the last cut in this path")},
                            {u("Enter"), u("Finish the path")},
                            {u("Esc"), u("Finish the path")}});
            break;
        case SelectLassoTool:
            name = translated(lassoScope == 1 ? "Lasso · Connected" : "Lasso · Surface");
            section("ISOLATE", {{u("LMB+drag"), u("Draw an area using Keep / Hide mode")},
                                {u("Alt+LMB+drag"), u("Hide the enclosed area")},
                                {u("Ctrl+Shift+LMB"), u("On background: show all isolated regions")},
                                {u("RMB"), u("Cancel the drawn area")},
                                {u("Esc"), u("Cancel the drawn area")}});
            break;
        case FillHoleTool:
            section("FILL", {{u("LMB"), u("Fill the highlighted suggestion")},
                             {u("LMB+drag"), u("Paint across holes and boundary gaps")},
                             {u("Ctrl+Wheel"), u("Over a hole: change the fill pattern (also while holding Shift)")},
                             {u("Esc"), u("Stop filling / return from temporary Fill")}});
            break;
        case DeleteTool:
            section("ERASE", {{u("LMB+drag"), u("Erase components along the cursor path")},
                              {u("LMB+release"), u("Finish the erase stroke")},
                              {u("Esc"), u("Stop erasing and leave Delete")}});
            break;
        case GizmoTool:
            section("TRANSFORM", {{u("LMB+drag"), u("Arrows: move · rings: rotate · blocks: scale")},
                                  {u("LMB+drag"), u("Center: scale · grey corners: move in view")},
                                  {u("Shift"), u("Fine movement / 5° rotation steps")},
                                  {u("type+0–9"), u("Enter an exact value while dragging")},
                                  {u("LMB+release"), u("Apply the transform")},
                                  {u("RMB"), u("Cancel drag; clear selection when idle")},
                                  {u("Esc"), u("Cancel the transform")}});
            section("PIVOT", {{u("Ctrl+LMB+drag"), u("Edit the pivot / axes only")},
                              {u("Ctrl+LMB"), u("On Low: place and align the pivot")}});
            break;
        default: // no tool, the pen tool, Curves and Curve2: title and summary only
            break;
        }
    }
    if (title)
        *title = name;
    return sections;
}

void Editor::showToolInfo(int tool, QWidget* anchor)
{
    if (tool < 0)
        tool = currentTool;
    refreshToolTexts(false);
    updateToolSummary();
    QString title;
    const std::vector<LegendSection> sections = toolLegend(tool, anchor == nullptr, &title);

    if (!anchor) {
        if (!infoPopup || !infoButton)
            return;
        ToolInfoPopup::buildContent(infoPopup, title, toolSummary ? toolSummary->text() : QString(), sections);
        infoButton->setChecked(true);
        ToolInfoPopup::place(infoPopup, infoButton, viewport());
        return;
    }

    if (!compactToolHint)
        compactToolHint =
            new QtUi::ToolHint(viewport(), QStringLiteral("retopoToolHint"), translated("Current tool controls"));
    QList<QPair<QString, QString>> rows;
    for (const LegendSection& section : sections)
        for (const auto& row : section.rows)
            if (rows.size() < 6)
                rows.append(row);
    if (QtUi::loadNavigationPreferences().preset == QLatin1String("blender"))
        for (auto& row : rows)
            row.first.replace(QStringLiteral("Ctrl+MMB"), QStringLiteral("Ctrl+Shift+MMB"));
    compactToolHint->setAccessibleName(translated("Current tool controls"));
    compactToolHint->showHint(anchor, QString::number(tool), toolTitle(tool), anchor->property("toolAccent").toString(),
                              toolDescription(tool, false), rows, false);
}

} // namespace Retopo
