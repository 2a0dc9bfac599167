// The "Review" family of script steps. So far its page-label verbs: applying a label range as the
// page-label command would, and printing the labels the current document shows. The comment
// review and layer verbs join here with the panels they drive.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "Markers.h"
#include "PageLabels.h"
#include "TestDriver.h"

#include <QStringList>

namespace {

// "first,last,style,prefix,start": 1-based pages; style empty for decimal, "none" for no number,
// else its first character (below U+0100); a start below 2 or unreadable is 1.
bool labelsStep(MainWindow& w, const QString& argument)
{
    DocumentTab* tab = w.currentTab();
    const QStringList parts = argument.split(QLatin1Char(','));
    if (!tab || parts.size() != 5)
        return false;
    LabelRange range;
    const QString& style = parts.at(2);
    if (style.isEmpty())
        range.style = 'D';
    else if (style == QLatin1String("none") || style.at(0).unicode() >= 0x100)
        range.style = 0;
    else
        range.style = char(style.at(0).unicode());
    range.prefix = parts.at(3);
    const int start = TestDriver::parseInt(parts.at(4));
    range.start = start < 2 ? 1 : start;
    // A page number that is no 32-bit number reads as 0, that is page index -1.
    return w.applyPageLabels(tab, TestDriver::parseInt(parts.at(0)) - 1, TestDriver::parseInt(parts.at(1)) - 1,
                             range);
}

bool labelsPrintStep(MainWindow& w)
{
    DocumentTab* tab = w.currentTab();
    if (!tab)
        return false;
    const QList<QString>& labels = tab->doc.pageLabels;
    Markers::write("LABELS", {labels.isEmpty() ? QStringLiteral("(none)") : QStringList(labels).join(QLatin1Char(' '))});
    return true;
}

} // namespace

bool MainWindow::runReviewTestStep(const QString& step, bool* handled)
{
    *handled = true;
    if (step.startsWith(QLatin1String("labels:")))
        return labelsStep(*this, step.mid(int(qstrlen("labels:"))));
    if (step == QLatin1String("labelsprint"))
        return labelsPrintStep(*this);
    *handled = false;
    return false;
}
