// Finding fields automatically: the engine proposes fields for the boxes and lines of a flat form,
// page by page; they get unique names from their labels (or generated ones), signature and date
// fields where the label says so, and are added as one undoable "Find fields" step. A box or line
// that already carries a field is not proposed again: the rendering the engine reads leaves the
// widgets out, so running the command twice would add every field a second time.

#include "MainWindow.h"

#include "DocumentTab.h"
#include "FieldDef.h"
#include "FormScripts.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int kMostPages = 100;
constexpr int kLongestName = 60;
constexpr double kSignatureHeight = 30;

// The label as a field name: without brackets and apostrophes, ".", "/", "%" and "#" as blanks,
// white space collapsed, at most 60 characters.
QString baseName(const QString& label)
{
    static const QRegularExpression dropped(QStringLiteral("[()\\[\\]<>{}']"));
    static const QRegularExpression blanked(QStringLiteral("[./%#]"));
    return QString(label).remove(dropped).replace(blanked, QStringLiteral(" ")).simplified().left(kLongestName);
}

// `base` when it is free, else "base 2", "base 3" … (compared case-sensitively).
QString uniqueName(const QString& base, const QStringList& taken)
{
    if (!taken.contains(base, Qt::CaseSensitive))
        return base;
    for (int n = 2;; ++n) {
        const QString name = QStringLiteral("%1 %2").arg(base, QString::number(n));
        if (!taken.contains(name, Qt::CaseSensitive))
            return name;
    }
}

// Whether a field already lies where `proposal` would go: half the smaller of the two rectangles
// is covered by the other.
bool fieldAlreadyThere(const QRectF& proposal, const QList<FieldDef>& existing)
{
    return std::any_of(existing.begin(), existing.end(), [&](const FieldDef& field) {
        const QRectF common = proposal.intersected(field.rect);
        if (common.isEmpty())
            return false;
        const double smaller = std::min(proposal.width() * proposal.height(), field.rect.width() * field.rect.height());
        return common.width() * common.height() >= smaller / 2;
    });
}

} // namespace

void MainWindow::autoDetectFields(bool onEntry)
{
    DocumentTab* tab = currentTab();
    if (!tab)
        return;
    QStringList names = formFieldNames(tab);
    const bool hasFields = !names.isEmpty();
    int checkBoxes = 1;
    int texts = 1;
    QList<FieldDef> results;
    const int pages = std::min(int(tab->doc.pageSizes.size()), kMostPages);
    for (int page = 0; page < pages; ++page) {
        const QList<FieldDef> existing = hasFields ? engine->fieldDefs(tab->doc.id, page) : QList<FieldDef>();
        for (FieldDef def : engine->detectFields(tab->doc.id, page)) {
            if (fieldAlreadyThere(def.rect, existing))
                continue;
            QString base = baseName(def.name);
            if (base.isEmpty())
                base = def.type == FieldDef::CheckBox ? QStringLiteral("Check Box%1").arg(checkBoxes++)
                                                      : QStringLiteral("Text%1").arg(texts++);
            def.name = uniqueName(base, names);
            names.append(def.name);
            def.borderColor = QColor();
            def.borderWidth = 0;
            static const QRegularExpression sign(QStringLiteral("\\bsign"), QRegularExpression::CaseInsensitiveOption);
            static const QRegularExpression date(QStringLiteral("\\bdate\\b"), QRegularExpression::CaseInsensitiveOption);
            if (def.type == FieldDef::Text && base.contains(sign)) {
                def.type = FieldDef::Signature;
                def.rect.setTop(def.rect.bottom() - kSignatureHeight);
            } else if (def.type == FieldDef::Text && base.contains(date)) {
                def.kind = QStringLiteral("date");
                def.format = FormScripts::dateFormat(QStringLiteral("mm/dd/yyyy"));
                def.keystroke = FormScripts::dateKeystroke(QStringLiteral("mm/dd/yyyy"));
            } else if (def.type == FieldDef::CheckBox) {
                def.checkStyle = QStringLiteral("check");
            }
            results.append(def);
        }
    }
    if (results.isEmpty()) {
        say(onEntry ? tr("No fields were found. Add fields with the tools above.") : tr("No more fields were found."),
            4000);
        return;
    }
    PdfEngine* e = engine;
    const int docId = tab->doc.id;
    // A failed add is reported by formBuild; the fields are announced only when they are there.
    if (formBuild(tab, tr("Find fields"), [e, docId, results] { return e->addFields(docId, results); }))
        say(tr("Quillmar found %1 fields. Check their names and places, then close Prepare a form to fill it in.")
                .arg(results.size()),
            5000);
}
