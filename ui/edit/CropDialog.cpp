/*
 * Asks for margins to cut off pages, or for one of two choices that need no margins, and for the
 * pages concerned. The boxes count in inches while Options holds points, 72 to the inch: marginBox
 * divides on the way in, options() multiplies on the way out. A change to a margin or check box
 * runs showResult, which greys out what no longer counts and rewrites the result line. That line
 * is worked out for one page and only informs; OK closes the dialog whatever it says.
 */
#include "CropDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Less than this many points of width or height left is nothing left.
constexpr double kLeastSide = 10;

// Takes points and shows inches: 36 points read 0.50 in. The box rounds to hundredths, so a margin
// can shift slightly on its way through: 10 points show as 0.14 and come back as 10.08. A negative
// margin is held to 0.
QDoubleSpinBox* marginBox(const QString& name, double points)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setRange(0, 100);
    box->setDecimals(2);
    box->setSingleStep(0.1);
    box->setSuffix(QStringLiteral(" in"));
    box->setValue(points / 72);
    return box;
}

} // namespace

CropDialog::CropDialog(const Options& initial, int page, QSizeF pageSize, int pageCount, QWidget* parent)
    : QDialog(parent)
    , m_page(page)
    , m_pageSize(pageSize)
    , m_pageCount(pageCount)
{
    setWindowTitle(tr("Crop Pages"));
    auto* layout = new QVBoxLayout(this);

    auto* sides = new QGroupBox(tr("Take off each side"));
    auto* grid = new QGridLayout(sides);
    m_top = marginBox(QStringLiteral("CropTop"), initial.top);
    m_bottom = marginBox(QStringLiteral("CropBottom"), initial.bottom);
    m_left = marginBox(QStringLiteral("CropLeft"), initial.left);
    m_right = marginBox(QStringLiteral("CropRight"), initial.right);
    grid->addWidget(new QLabel(tr("Top:")), 0, 0);
    grid->addWidget(m_top, 0, 1);
    grid->addWidget(new QLabel(tr("Bottom:")), 0, 2);
    grid->addWidget(m_bottom, 0, 3);
    grid->addWidget(new QLabel(tr("Left:")), 1, 0);
    grid->addWidget(m_left, 1, 1);
    grid->addWidget(new QLabel(tr("Right:")), 1, 2);
    grid->addWidget(m_right, 1, 3);
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("CropResult"));
    grid->addWidget(m_result, 2, 0, 1, 4);
    layout->addWidget(sides);

    m_white = new QCheckBox(tr("Remove white margins (each page to what is drawn on it)"));
    m_white->setObjectName(QStringLiteral("CropWhite"));
    m_white->setChecked(initial.white);
    layout->addWidget(m_white);
    m_reset = new QCheckBox(tr("Show the whole page again (remove cropping)"));
    m_reset->setObjectName(QStringLiteral("CropReset"));
    m_reset->setChecked(initial.reset);
    layout->addWidget(m_reset);

    auto* pagesBox = new QGroupBox(tr("Pages"));
    auto* row = new QHBoxLayout(pagesBox);
    row->addWidget(new QLabel(tr("Pages:")));
    m_pages = new QLineEdit(initial.pages);
    m_pages->setObjectName(QStringLiteral("CropPages"));
    m_pages->setPlaceholderText(tr("All %1 pages, or for example 1-3, 6").arg(pageCount));
    row->addWidget(m_pages, 1);
    m_subset = new QComboBox;
    // The position in this list is the value of Options::subset, so the entries must keep their
    // order.
    m_subset->addItems({tr("All pages in range"), tr("Odd pages only"), tr("Even pages only")});
    m_subset->setCurrentIndex(std::clamp(initial.subset, 0, 2));
    row->addWidget(m_subset);
    layout->addWidget(pagesBox);

    auto* note = new QLabel(tr("Cropping hides what is outside; nothing is deleted, and it can be undone or removed again."));
    note->setWordWrap(true);
    note->setEnabled(false);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected only now that all controls exist, because showResult reads the check boxes and
    // writes the label; the call at the end shows the initial state.
    for (QDoubleSpinBox* box : {m_top, m_bottom, m_left, m_right})
        connect(box, &QDoubleSpinBox::valueChanged, this, &CropDialog::showResult);
    connect(m_white, &QCheckBox::toggled, this, &CropDialog::showResult);
    connect(m_reset, &QCheckBox::toggled, this, &CropDialog::showResult);
    showResult();
}

void CropDialog::showResult()
{
    // A greyed margin box keeps its number, so clearing the check boxes brings the margins back
    // into force.
    const bool whole = m_white->isChecked() || m_reset->isChecked();
    for (QDoubleSpinBox* box : {m_top, m_bottom, m_left, m_right})
        box->setEnabled(!whole);
    // A tick stays under the greyed box, so options() can report white and reset together.
    m_white->setEnabled(!m_reset->isChecked());
    if (m_reset->isChecked()) {
        m_result->setText(tr("The pages show all of themselves again."));
        return;
    }
    if (m_white->isChecked()) {
        m_result->setText(tr("Each page is cropped to what is drawn on it."));
        return;
    }
    const double width = m_pageSize.width();
    const double height = m_pageSize.height();
    // On a page 612 points wide, 1 in on the left and 0.5 in on the right leave 612 - 108 = 504
    // points, shown as 7.00 in.
    const double w = width - (m_left->value() + m_right->value()) * 72;
    const double h = height - (m_top->value() + m_bottom->value()) * 72;
    // Margins that overlap make the rest negative and end here too. On a height of 792, 5.45 in
    // off both top and bottom leave 7.2 points, which counts as nothing.
    if (w < kLeastSide || h < kLeastSide) {
        // The label recognizes the tag and shows the text as rich text, in red. m_page is 0-based,
        // hence the + 1.
        m_result->setText(tr("<span style='color:#b00020'>The margins leave nothing of page %1.</span>").arg(m_page + 1));
        return;
    }
    m_result->setText(tr("Page %1 becomes %2 × %3 in (from %4 × %5 in).")
                          .arg(m_page + 1)
                          .arg(w / 72, 0, 'f', 2)
                          .arg(h / 72, 0, 'f', 2)
                          .arg(width / 72, 0, 'f', 2)
                          .arg(height / 72, 0, 'f', 2));
}

CropDialog::Options CropDialog::options() const
{
    Options o;
    // The margins are filled in even while white or reset is ticked, so a caller must look at
    // reset first, then white, and only then at these.
    o.left = m_left->value() * 72;
    o.top = m_top->value() * 72;
    o.right = m_right->value() * 72;
    o.bottom = m_bottom->value() * 72;
    o.white = m_white->isChecked();
    o.reset = m_reset->isChecked();
    // The range goes out as typed; it is neither parsed here nor held against the page count.
    o.pages = m_pages->text().trimmed();
    o.subset = m_subset->currentIndex();
    return o;
}
