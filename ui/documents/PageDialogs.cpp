/*
 * Builds the dialogs that ask how to extract, split and label pages. Each constructor fills its
 * widgets from the page data passed in, and the caller reads the answers after the dialog closes,
 * from the widgets or, for labels, through section, firstPage and lastPage. Page indexes are
 * 0-based outside and 1-based on screen, so the conversion happens here.
 */
#include "PageDialogs.h"

#include "PageLists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The box is created without a parent; adding it to the dialog's layout gives it one, and with it
// an owner that deletes it.
QDialogButtonBox* okCancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

ExtractDialog::ExtractDialog(const QList<int>& pages, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Extract pages"));
    auto* box = new QVBoxLayout(this);
    // Pages 0, 1, 2 and 6 read as "Extract pages 1-3, 7 as a new PDF."
    summary = new QLabel(
        tr("Extract page%1 %2 as a new PDF.").arg(pages.size() == 1 ? QString() : QStringLiteral("s"), pageListText(pages)));
    separate = new QCheckBox(tr("Extract each page as a separate file"));
    remove = new QCheckBox(tr("Delete the pages from this document after extracting"));
    box->addWidget(summary);
    box->addWidget(separate);
    box->addWidget(remove);
    box->addWidget(okCancel(this));
}

SplitDialog::SplitDialog(int pageCount, bool hasBookmarks, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Split document"));
    auto* box = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    byCount = new QRadioButton(tr("Number of pages per file:"));
    byCount->setChecked(true);
    perFile = new QSpinBox;
    // The lower bounds of 1 keep the range and preset valid for tiny documents: 9 pages preset 4,
    // while 1 page would give 0 and is raised to 1.
    perFile->setRange(1, std::max(pageCount, 1));
    perFile->setValue(std::max(pageCount / 2, 1));
    row->addWidget(byCount);
    row->addWidget(perFile);
    row->addStretch(1);
    byBookmarks = new QRadioButton(tr("Top-level bookmarks (one file each)"));
    byBookmarks->setEnabled(hasBookmarks);
    // Adding the row makes both radio buttons children of the dialog, and as siblings they exclude
    // each other.
    box->addLayout(row);
    box->addWidget(byBookmarks);
    box->addWidget(okCancel(this));
}

PageLabelsDialog::PageLabelsDialog(int pageCount, QList<int> pages, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Page labels"));
    // Sorting puts the extremes at the ends. Pages 7, 2 and 4 propose the span 3 to 8, which takes
    // in the unselected pages between them.
    std::sort(pages.begin(), pages.end());
    const int last = std::max(pageCount, 1);
    auto* box = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    from = new QSpinBox;
    to = new QSpinBox;
    // The ranges come before the values, because a spin box cuts a value to its current range, and
    // the default one ends at 99.
    from->setRange(1, last);
    to->setRange(1, last);
    from->setValue(pages.isEmpty() ? 1 : pages.first() + 1);
    to->setValue(pages.isEmpty() ? last : pages.last() + 1);
    auto* span = new QHBoxLayout;
    span->addWidget(from);
    span->addWidget(new QLabel(tr("to")));
    span->addWidget(to);
    span->addStretch(1);
    form->addRow(tr("Pages:"), span);

    style = new QComboBox;
    const std::pair<QString, char> styles[] = {
        {tr("1, 2, 3, …"), 'D'},     {tr("i, ii, iii, …"), 'r'}, {tr("I, II, III, …"), 'R'},
        {tr("a, b, c, …"), 'a'},     {tr("A, B, C, …"), 'A'},    {tr("None (prefix only)"), 0},
    };
    // The style letter is kept as an int in the item data, where section reads it back; 0 stands
    // for labels without a number.
    for (const auto& [text, letter] : styles)
        style->addItem(text, int(letter));
    form->addRow(tr("Style:"), style);

    prefix = new QLineEdit;
    prefix->setPlaceholderText(tr("e.g. A-"));
    form->addRow(tr("Prefix:"), prefix);

    start = new QSpinBox;
    start->setRange(1, 99999);
    start->setValue(1);
    form->addRow(tr("Start at:"), start);

    sample = new QLabel;
    form->addRow(sample);
    box->addLayout(form);

    auto* note = new QLabel(tr("The pages after these keep their labels. Labels are saved with the file, and "
                               "Quillmar's page box and Go to page understand them."));
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("Muted"));
    box->addWidget(note);
    box->addWidget(okCancel(this));

    // Connected only once the widgets are filled, so one explicit call draws the first sample. The
    // span is left out because the sample does not depend on it.
    connect(style, &QComboBox::currentIndexChanged, this, &PageLabelsDialog::updateLabelSample);
    connect(prefix, &QLineEdit::textChanged, this, &PageLabelsDialog::updateLabelSample);
    connect(start, &QSpinBox::valueChanged, this, &PageLabelsDialog::updateLabelSample);
    updateLabelSample();
}

LabelRange PageLabelsDialog::section() const
{
    LabelRange range;
    range.style = char(style->currentData().toInt());
    range.prefix = prefix->text();
    range.start = start->value();
    return range;
}

int PageLabelsDialog::firstPage() const
{
    // The two boxes are independent, so a user may enter 8 to 3; this gives 2 and lastPage gives
    // 7.
    return std::min(from->value(), to->value()) - 1;
}

int PageLabelsDialog::lastPage() const
{
    return std::max(from->value(), to->value()) - 1;
}

QString PageLabelsDialog::sampleText(char style, const QString& prefix, int start)
{
    QStringList labels;
    for (int n = start; n < start + 3; ++n)
        labels << prefix + PageLabels::format(style, n);
    return tr("Sample: %1, …").arg(labels.join(QStringLiteral(", ")));
}

void PageLabelsDialog::updateLabelSample()
{
    const LabelRange chosen = section();
    sample->setText(sampleText(chosen.style, chosen.prefix, chosen.start));
}
