/*
 * Edits one link: where it leads (a page, a web address or another PDF) and how its rectangle
 * looks. The constructor fills the controls from a LinkInfo, and link() writes them over a copy of
 * it, so fields without a control pass through unchanged. OK goes to check(), which accepts only a
 * usable target. The color and the target height live in m_color and m_targetTop, not in a
 * control, so whatever changes them must also bring the button or check box up to date.
 */
#include "LinkDialog.h"

#include "MainWindow.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// The thickness list's widths in points, and the highlight list's letters, in list order.
constexpr double kWidths[] = {1, 2, 3};
// Matched by index with the entries the constructor adds: None is N, Invert I, Outline O, Inset P.
// Adding or moving an entry means changing both places; the same holds for kWidths and the
// thickness list.
constexpr char kHighlights[] = {'N', 'I', 'O', 'P'};

// The frame refuse() puts on a field; the next check() takes it off.
const QString kRefused = QStringLiteral("border: 1px solid #D93025;");

// A typed address as a link stores it: "https://" in front unless it names its scheme or is a
// mail address.
QString completed(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.contains(QLatin1String("://")) || trimmed.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return trimmed;
    return QStringLiteral("https://") + trimmed;
}

// The list entry of a link kind: 2 web, 3 file, anything else a page of this document.
int entryOfKind(int kind)
{
    // The reverse of kind(), which adds 1 to the entry: kind 3 is entry 2 and back. An unknown
    // kind lands on entry 0, so accepting such a link makes it a page link.
    return kind == 2 ? 1 : kind == 3 ? 2 : 0;
}

} // namespace

LinkDialog::LinkDialog(const LinkInfo& link, int pageCount, int currentPage, double viewTop, bool create,
                       QWidget* parent)
    : QDialog(parent), m_link(link), m_currentPage(currentPage), m_viewTop(viewTop), m_targetTop(viewTop),
      m_color(link.color.isValid() ? link.color : QColor(0, 0, 255))
{
    setWindowTitle(create ? tr("Create link") : tr("Link properties"));

    // --- Link action ---
    auto* action = new QGroupBox(tr("Link action"), this);
    auto* actionForm = new QFormLayout(action);
    m_kind = new QComboBox(action);
    m_kind->setObjectName(QStringLiteral("LinkKind"));
    m_kind->addItems({tr("Go to a page in this document"), tr("Open a web page"), tr("Open another PDF file")});
    actionForm->addRow(tr("When clicked:"), m_kind);

    // The index of m_kind selects the page of this stack directly, so page, web and file must be
    // added in the order of the list above.
    m_targets = new QStackedWidget(action);
    auto* pageRow = new QWidget(m_targets);
    auto* pageBox = new QHBoxLayout(pageRow);
    pageBox->setContentsMargins(0, 0, 0, 0);
    m_page = new QSpinBox(pageRow);
    m_page->setObjectName(QStringLiteral("LinkPage"));
    m_page->setRange(1, std::max(1, pageCount));
    m_page->setSuffix(tr(" of %1").arg(pageCount));
    // A link of another kind, or one without a known page, starts at the page in view. Indexes are
    // 0-based and the box 1-based: destPage 4 shows 5. A target past the end is held to the last
    // page.
    const bool pageTarget = link.kind == 1 && link.destPage >= 0;
    m_page->setValue(pageTarget ? link.destPage + 1 : currentPage + 1);
    m_atHeight = new QCheckBox(tr("At the height I'm looking at"), pageRow);
    m_atHeight->setObjectName(QStringLiteral("LinkAtHeight"));
    m_atHeight->setToolTip(tr("Off: the whole page is shown"));
    // The stored height takes the place of the view's, so a link edited only for its look keeps
    // its spot. A negative height stands for the whole page: the box stays off, and m_targetTop
    // keeps the view's height in case the user ticks it.
    if (link.kind == 1 && link.destTop >= 0) {
        m_atHeight->setChecked(true);
        m_targetTop = link.destTop;
    }
    auto* useView = new QPushButton(tr("Use the current view"), pageRow);
    useView->setObjectName(QStringLiteral("LinkUseView"));
    pageBox->addWidget(new QLabel(tr("Page"), pageRow));
    pageBox->addWidget(m_page);
    pageBox->addWidget(m_atHeight);
    pageBox->addWidget(useView);
    pageBox->addStretch(1);
    m_targets->addWidget(pageRow);

    m_url = new QLineEdit(link.uri, m_targets);
    m_url->setObjectName(QStringLiteral("LinkUrl"));
    m_url->setPlaceholderText(QStringLiteral("https://www.example.com/page"));
    m_targets->addWidget(m_url);

    auto* fileRow = new QWidget(m_targets);
    auto* fileBox = new QHBoxLayout(fileRow);
    fileBox->setContentsMargins(0, 0, 0, 0);
    m_file = new QLineEdit(link.file, fileRow);
    m_file->setObjectName(QStringLiteral("LinkFile"));
    m_file->setPlaceholderText(tr("Another PDF, next to this one or with its full path"));
    auto* browseButton = new QPushButton(tr("Browse…"), fileRow);
    browseButton->setObjectName(QStringLiteral("LinkBrowse"));
    fileBox->addWidget(m_file, 1);
    fileBox->addWidget(browseButton);
    m_targets->addWidget(fileRow);
    actionForm->addRow(m_targets);

    auto* hint = new QLabel(tr("Quillmar asks before it opens a web page from a link, and only opens other PDF files."),
                            action);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    actionForm->addRow(hint);

    // --- Appearance ---
    auto* look = new QGroupBox(tr("Appearance"), this);
    auto* lookForm = new QFormLayout(look);
    m_visible = new QCheckBox(tr("Visible rectangle"), look);
    m_visible->setObjectName(QStringLiteral("LinkVisible"));
    m_visible->setChecked(link.border);
    lookForm->addRow(m_visible);
    m_colorButton = new QPushButton(look);
    m_colorButton->setObjectName(QStringLiteral("LinkColor"));
    lookForm->addRow(tr("Color:"), m_colorButton);
    m_thickness = new QComboBox(look);
    m_thickness->setObjectName(QStringLiteral("LinkThickness"));
    m_thickness->addItems({tr("Thin"), tr("Medium"), tr("Thick")});
    // Each width goes to the nearest entry: 1.4 is Thin, 1.5 Medium, 2.5 Thick. link() writes the
    // entry's own width, so 0.5 comes back as 1.
    m_thickness->setCurrentIndex(link.borderWidth >= 2.5 ? 2 : link.borderWidth >= 1.5 ? 1 : 0);
    lookForm->addRow(tr("Line thickness:"), m_thickness);
    m_style = new QComboBox(look);
    m_style->setObjectName(QStringLiteral("LinkStyle"));
    m_style->addItems({tr("Solid"), tr("Dashed")});
    m_style->setCurrentIndex(link.dashed ? 1 : 0);
    lookForm->addRow(tr("Line style:"), m_style);
    m_highlight = new QComboBox(look);
    m_highlight->setObjectName(QStringLiteral("LinkHighlight"));
    m_highlight->addItems({tr("None"), tr("Invert"), tr("Outline"), tr("Inset")});
    // A letter that is not in the list shows as None and is then written as N.
    int highlight = 0;
    for (int i = 0; i < int(std::size(kHighlights)); ++i)
        if (link.highlight == QLatin1Char(kHighlights[i]))
            highlight = i;
    m_highlight->setCurrentIndex(highlight);
    lookForm->addRow(tr("Highlight when clicked:"), m_highlight);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(action);
    layout->addWidget(look);
    layout->addWidget(buttons);

    connect(m_kind, &QComboBox::currentIndexChanged, m_targets, &QStackedWidget::setCurrentIndex);
    connect(useView, &QPushButton::clicked, this, &LinkDialog::useCurrentView);
    connect(browseButton, &QPushButton::clicked, this, &LinkDialog::browse);
    connect(m_colorButton, &QPushButton::clicked, this, &LinkDialog::chooseColor);
    connect(m_visible, &QCheckBox::toggled, this, &LinkDialog::updateLook);
    // OK goes through check() instead of straight to accept(), so a refused target keeps the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &LinkDialog::check);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_kind->setCurrentIndex(entryOfKind(link.kind));
    // Choosing the entry that is already current raises no signal, so the stack is set by hand.
    // updateLook is called below for the same reason: the box was ticked before it was connected.
    m_targets->setCurrentIndex(m_kind->currentIndex());
    showColor();
    updateLook();
    resize(560, minimumSizeHint().height());
}

int LinkDialog::kind() const
{
    return m_kind->currentIndex() + 1;
}

LinkInfo LinkDialog::link() const
{
    LinkInfo out = m_link;
    out.kind = kind();
    // All targets are emptied first and only the chosen kind's is filled, so a web link turned
    // into a page link leaves no address behind.
    out.destPage = -1;
    out.destTop = -1;
    out.uri.clear();
    out.file.clear();
    if (out.kind == 1) {
        out.destPage = m_page->value() - 1;
        // With the box off the height is -1, which the constructor reads back as the whole page.
        out.destTop = m_atHeight->isChecked() ? m_targetTop : -1;
    } else if (out.kind == 2) {
        // An address the user left alone stays as stored: rewriting it in our own encoding would
        // change a link the program did not write only because its look was edited.
        if (m_url->text() == m_link.uri && !m_link.uri.isEmpty())
            out.uri = m_link.uri;
        else
            out.uri = QString::fromLatin1(QUrl(completed(m_url->text()), QUrl::TolerantMode).toEncoded());
    } else {
        out.file = m_file->text().trimmed();
    }
    out.border = m_visible->isChecked();
    out.color = m_color;
    out.borderWidth = kWidths[m_thickness->currentIndex()];
    out.dashed = m_style->currentIndex() == 1;
    out.highlight = QLatin1Char(kHighlights[m_highlight->currentIndex()]);
    return out;
}

void LinkDialog::refuse(QLineEdit* field)
{
    field->setStyleSheet(kRefused);
    field->setFocus();
}

void LinkDialog::check()
{
    // Both marks go first; otherwise a field put right since the last try, or one of a kind no
    // longer chosen, would stay red.
    m_url->setStyleSheet(QString());
    m_file->setStyleSheet(QString());
    // A page target needs no test, since the spin box holds it within its range.
    if (kind() == 3) {
        if (m_file->text().trimmed().isEmpty()) {
            refuse(m_file);
            return;
        }
    } else if (kind() == 2) {
        // Judged in completed form, as link() would store a typed address. A stored address the
        // user left alone has to pass as well.
        const QString text = completed(m_url->text());
        const QUrl url(text, QUrl::TolerantMode);
        // QUrl gives the scheme in lower case, so one typed in capitals still matches the names
        // below.
        const QString scheme = url.scheme();
        if (m_url->text().trimmed().isEmpty() || !url.isValid()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")
                && scheme != QLatin1String("mailto"))) {
            refuse(m_url);
            return;
        }
        // The stored address stays as it is (see link()); a typed one shows as it will be kept.
        if (m_url->text() != m_link.uri)
            m_url->setText(text);
    }
    accept();
}

void LinkDialog::useCurrentView()
{
    m_page->setValue(m_currentPage + 1);
    // Page and height are taken over together. Typing another page number later leaves this height
    // as it is. A view height below 0 unticks the box, and the link then shows the whole page.
    m_targetTop = m_viewTop;
    m_atHeight->setChecked(m_viewTop >= 0);
}

void LinkDialog::browse()
{
    const QString path = QFileDialog::getOpenFileName(this, windowTitle(), QString(), tr("PDF files (*.pdf)"));
    if (!path.isEmpty())
        m_file->setText(QDir::toNativeSeparators(path));
}

void LinkDialog::chooseColor()
{
    const QColor chosen = QColorDialog::getColor(m_color, this, tr("Link color"));
    // A cancelled color dialog returns an invalid color; the old one stays.
    if (!chosen.isValid())
        return;
    m_color = chosen;
    showColor();
}

void LinkDialog::showColor()
{
    m_colorButton->setIcon(MainWindow::swatchIcon(m_color));
    m_colorButton->setText(m_color.name());
}

void LinkDialog::updateLook()
{
    // The highlight list stays enabled, as it concerns the click and not the border. Greyed
    // controls keep their values, and link() still writes them.
    const bool on = m_visible->isChecked();
    m_colorButton->setEnabled(on);
    m_thickness->setEnabled(on);
    m_style->setEnabled(on);
}

// Sets the controls without running check(). A kind other than "file" or "web" means a page, given
// 1-based in `target`.
void LinkDialog::setForTest(const QString& kind, const QString& target, bool visible)
{
    if (kind == QLatin1String("file")) {
        m_kind->setCurrentIndex(2);
        m_file->setText(target);
    } else if (kind == QLatin1String("web")) {
        m_kind->setCurrentIndex(1);
        m_url->setText(target);
    } else {
        m_kind->setCurrentIndex(0);
        // Without a target the page chosen by the constructor stays. Text that is no number sets
        // 0, which the spin box raises to 1.
        if (!target.isEmpty()) {
            bool ok = false;
            const int page = target.toInt(&ok, 10);
            m_page->setValue(ok ? page : 0);
        }
    }
    m_visible->setChecked(visible);
}
