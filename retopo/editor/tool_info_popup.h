#pragma once

// The tool information popup of the Retopo editor: held open from the "?" button of the tool options
// header, it lists the mouse and keyboard controls of the active tool and closes when the left button
// is released anywhere, on Escape, or when the application or the popup loses activation.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <vector>

class QScrollArea;

namespace Retopo {

// One section of a tool's legend: a translated title and its (key, description) rows; key texts stay
// untranslated (key names, gestures), descriptions are translated.
struct LegendSection {
    QString title;
    QList<QPair<QString, QString>> rows;
};

// Translates the descriptions of the rows (recording each English text for the reverse lookup) and
// appends the section with its translated title.
void appendLegendSection(std::vector<LegendSection>& sections, const QString& title,
                         const QList<QPair<QString, QString>>& rows);

class ToolInfoPopup : public QDialog
{
public:
    explicit ToolInfoPopup(QWidget* parent);
    ~ToolInfoPopup() override;

    QScrollArea* scrollArea = nullptr;
    // Called whenever the popup hides.
    std::function<void()> onHidden;

    // Replaces the popup's content: the title with " · Info" and the release hint, the summary, then each
    // section with at least one row.
    static void buildContent(ToolInfoPopup* popup, const QString& title, const QString& summary,
                             const std::vector<LegendSection>& sections);
    // One input (for example "Ctrl+LMB+drag") as key caps and gesture words joined by "+".
    static QWidget* buildInputRow(const QString& input, QWidget* parent);
    // Sizes the popup to its content within the screen under the anchor (the fallback widget's rectangle
    // without a screen), places it below the anchor (above when it does not fit), filters the application's
    // events for the closing release, and shows and focuses it.
    static void place(ToolInfoPopup* popup, QWidget* anchor, QWidget* fallback);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};


} // namespace Retopo
