/*
 * Builds a form for one kind of page mark from a settings record and reads it back into a new
 * record. The constructor stores the record in m_copy, then calls the group builders that kind
 * needs; a builder creates its controls, fills them from m_copy and so makes their pointers
 * non-null. options() uses those pointers to tell which fields to overwrite, so a builder and its
 * part of options() must change together. The two colors and the date format have no such
 * read-back from a control: signal handlers store them in members as the user changes them.
 * accept() checks the input before the dialog closes.
 */
#include "PageMarkDialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Set by accept() on a field that failed its check; an empty style sheet takes it off again at the
// next try.
const char* const kFaultStyle = "border: 1px solid #D93025;";

// Shown text and the standard font behind it.
const std::pair<const char*, const char*> kFonts[] = {
    {QT_TRANSLATE_NOOP("PageMarkDialog", "Helvetica"), "Helvetica"},
    {QT_TRANSLATE_NOOP("PageMarkDialog", "Helvetica Bold"), "Helvetica-Bold"},
    {QT_TRANSLATE_NOOP("PageMarkDialog", "Times"), "Times-Roman"},
    {QT_TRANSLATE_NOOP("PageMarkDialog", "Times Bold"), "Times-Bold"},
    {QT_TRANSLATE_NOOP("PageMarkDialog", "Courier"), "Courier"},
    {QT_TRANSLATE_NOOP("PageMarkDialog", "Courier Bold"), "Courier-Bold"},
};

// The constructor indexes this with the numeric value of the kind, so the order has to follow
// PageMarks::Kind. A new kind needs an entry here and a wider clamp there.
const char* const kTitles[] = {
    QT_TRANSLATE_NOOP("PageMarkDialog", "Header & Footer"),
    QT_TRANSLATE_NOOP("PageMarkDialog", "Watermark"),
    QT_TRANSLATE_NOOP("PageMarkDialog", "Background"),
    QT_TRANSLATE_NOOP("PageMarkDialog", "Bates Numbering"),
};

// A length box: points shown as inches, from -20 to 20 in.
QDoubleSpinBox* inchBox(double points)
{
    auto* box = new QDoubleSpinBox;
    // Range and decimals come before the value, because the box clamps and rounds whatever it is
    // given. With the default range, which starts at 0, a negative offset would be lost.
    box->setRange(-20, 20);
    box->setDecimals(2);
    box->setSingleStep(0.1);
    box->setSuffix(QStringLiteral(" in"));
    // 72 points make an inch. Two decimals cost some precision: 10 points show as 0.14 in, and
    // options() then returns 10.08 points.
    box->setValue(points / 72);
    return box;
}

// Shows the color as a swatch and as "#rrggbb" text. The button is display only; the color itself
// is kept in m_textColor or m_fillColor.
void showColor(QPushButton* button, const QColor& color)
{
    QPixmap swatch(16, 16);
    swatch.fill(color);
    button->setIcon(QIcon(swatch));
    button->setText(color.name());
}

// Makes a list whose index is the stored setting. An index from outside is clamped, so 7 in a list
// of three selects entry 2. `entries` must not be empty, or the upper bound would fall below the
// lower one.
QComboBox* listOf(const QStringList& entries, int selected)
{
    auto* list = new QComboBox;
    list->addItems(entries);
    list->setCurrentIndex(std::clamp(selected, 0, int(entries.size()) - 1));
    return list;
}

} // namespace

// The group builders read m_kind, m_copy, m_pageCount and the colors, so those are set in the
// initializer list before the first builder runs. Adding a control to a layout gives it a parent
// in the dialog, which then owns it.
PageMarkDialog::PageMarkDialog(PageMarks::Kind kind, const PageMarks::Options& options, bool update, int pageCount,
                               QWidget* parent)
    : QDialog(parent)
    , m_kind(kind)
    , m_copy(options)
    , m_pageCount(pageCount)
    , m_textColor(options.color)
    , m_fillColor(options.fill)
{
    // Keeps the title lookup inside the table even if the kind holds a number outside 0 to 3.
    const int index = std::clamp(int(kind), 0, 3);
    setWindowTitle((update ? tr("Update ") : tr("Add ")) + tr(kTitles[index]));
    auto* layout = new QVBoxLayout(this);
    // This choice decides which control pointers stay null. pageChoice() runs after it for every
    // kind, which is why accept() and options() use m_pages and m_subset without a null check.
    switch (kind) {
    case PageMarks::Watermark:
        layout->addWidget(source());
        layout->addWidget(textLook());
        layout->addWidget(appearance());
        break;
    case PageMarks::Background:
        layout->addWidget(source());
        layout->addWidget(appearance());
        break;
    case PageMarks::Bates:
        layout->addWidget(textLook());
        layout->addWidget(marginsBox());
        layout->addWidget(batesBox());
        break;
    case PageMarks::HeaderFooter:
    default:
        layout->addWidget(textLook());
        layout->addWidget(marginsBox());
        layout->addWidget(headerFooterTexts());
        break;
    }
    layout->addWidget(pageChoice());

    auto* hint = new QLabel(kind == PageMarks::Background
                                ? tr("A background goes behind everything on the page.")
                                : tr("Text uses the standard PDF fonts, so it stays searchable. Letters they don't have "
                                     "(outside Western European) are drawn as shapes instead, and Quillmar tells you."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK goes to this class's accept(), so the checks run before the dialog can close; Cancel
    // skips them.
    connect(buttons, &QDialogButtonBox::accepted, this, &PageMarkDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Three text boxes stand side by side for this kind, so it opens wider than the layout asks
    // for, at the smallest height that fits.
    if (kind == PageMarks::HeaderFooter)
        resize(760, layout->minimumSize().height());
}

QGroupBox* PageMarkDialog::textLook()
{
    auto* group = new QGroupBox(tr("Font"));
    auto* row = new QHBoxLayout(group);
    m_font = new QComboBox;
    m_font->setObjectName(QStringLiteral("MarkFont"));
    // The standard font name travels as item data, so options() gets it whatever language the
    // shown text is in.
    for (const auto& [shown, name] : kFonts)
        m_font->addItem(tr(shown), QString::fromLatin1(name));
    // findData() gives -1 for a font that isn't in the list. The first entry, Helvetica, is then
    // selected, and options() returns that instead of the stored name.
    m_font->setCurrentIndex(std::max(0, m_font->findData(m_copy.font, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    row->addWidget(m_font);
    row->addWidget(new QLabel(tr("Size")));
    m_size = new QDoubleSpinBox;
    m_size->setRange(4, 400);
    m_size->setDecimals(2);
    m_size->setSingleStep(1);
    m_size->setSuffix(QStringLiteral(" pt"));
    m_size->setValue(m_copy.size);
    row->addWidget(m_size);
    row->addWidget(new QLabel(tr("Color")));
    m_colorButton = new QPushButton;
    showColor(m_colorButton, m_textColor);
    // pickColor() writes through this pointer, so the new color is in the member by the time
    // options() reads it.
    connect(m_colorButton, &QPushButton::clicked, this, [this] { pickColor(m_colorButton, &m_textColor); });
    row->addWidget(m_colorButton);
    row->addStretch();
    return group;
}

QGroupBox* PageMarkDialog::marginsBox()
{
    auto* group = new QGroupBox(tr("Margins"));
    auto* row = new QHBoxLayout(group);
    // Top, bottom, left, right: the labels below and the indexes in options() depend on this same
    // order.
    const double points[4] = {m_copy.mt, m_copy.mb, m_copy.ml, m_copy.mr};
    const QString labels[4] = {tr("Top"), tr("Bottom"), tr("Left"), tr("Right")};
    for (int i = 0; i < 4; ++i) {
        // Narrowed after the value is set: a stored margin outside shows, and returns, clamped.
        m_margins[i] = inchBox(points[i]);
        // A stored -36 points comes in as -0.50 in and is raised to 0 here; 900 points (12.5 in)
        // drops to 10 in, which options() returns as 720.
        m_margins[i]->setRange(0, 10);
        row->addWidget(new QLabel(labels[i]));
        row->addWidget(m_margins[i]);
    }
    row->addStretch();
    return group;
}

QGroupBox* PageMarkDialog::headerFooterTexts()
{
    auto* group = new QGroupBox(tr("Text"));
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(tr("Left")), 0, 1);
    grid->addWidget(new QLabel(tr("Center")), 0, 2);
    grid->addWidget(new QLabel(tr("Right")), 0, 3);
    grid->addWidget(new QLabel(tr("Header")), 1, 0);
    grid->addWidget(new QLabel(tr("Footer")), 2, 0);
    // Boxes 0 to 2 are the header and 3 to 5 the footer. Box 4, for example, lands in row 1 + 4 /
    // 3 = 2 and column 1 + 4 % 3 = 2, the centre of the footer.
    for (int i = 0; i < 6; ++i) {
        m_boxes[i] = new QLineEdit(i < 3 ? m_copy.h[size_t(i)] : m_copy.f[size_t(i - 3)]);
        m_boxes[i]->setObjectName(QStringLiteral("MarkBox%1").arg(i));
        grid->addWidget(m_boxes[i], 1 + i / 3, 1 + i % 3);
        QLineEdit* box = m_boxes[i];
        // A click on a token button can take the focus from the text box, so the last used box is
        // remembered here instead of being looked up by focus.
        connect(box, &QLineEdit::cursorPositionChanged, this, [this, box] { m_target = box; });
        box->installEventFilter(this);
    }
    m_target = m_boxes[4];

    auto* tokens = new QHBoxLayout;
    const std::pair<QString, QString> buttons[] = {
        {tr("Insert page number"), QStringLiteral("<<page>>")},
        {tr("Insert \"Page 1 of n\""), QStringLiteral("Page <<page>> of <<pages>>")},
        {tr("Insert date"), QStringLiteral("<<date>>")},
        {tr("Insert file name"), QStringLiteral("<<file>>")},
    };
    for (const auto& [text, token] : buttons) {
        auto* button = new QPushButton(text);
        // Push buttons in a dialog are auto-default unless told otherwise. Turning that off keeps
        // a token button from becoming the one that Enter presses.
        button->setAutoDefault(false);
        // The token is copied into the handler, because the array it comes from is gone once this
        // method returns.
        connect(button, &QPushButton::clicked, this, [this, token] { insertToken(token); });
        tokens->addWidget(button);
    }
    tokens->addStretch();
    grid->addLayout(tokens, 3, 0, 1, 4);

    auto* numbers = new QHBoxLayout;
    numbers->addWidget(new QLabel(tr("Number the first page")));
    m_firstNumber = new QSpinBox;
    m_firstNumber->setRange(-100000, 1000000);
    m_firstNumber->setValue(m_copy.firstNumber);
    numbers->addWidget(m_firstNumber);
    numbers->addSpacing(20);
    numbers->addWidget(new QLabel(tr("Date format")));
    m_dateFormat = new QComboBox;
    m_dateFormat->setObjectName(QStringLiteral("DateFormat"));
    // Editable, so a stored format that is not among the four suggestions still shows, and the
    // user can type another.
    m_dateFormat->setEditable(true);
    m_dateFormat->addItems({QStringLiteral("M/d/yyyy"), QStringLiteral("MM/dd/yy"), QStringLiteral("d MMMM yyyy"),
                            QStringLiteral("yyyy-MM-dd")});
    m_dateFormat->setCurrentText(m_copy.dateFormat);
    // Connected after the fill. Adding the items selects the first one, and that signal would
    // replace the stored format with M/d/yyyy before it was read. options() has no line for this
    // field because m_copy already holds the latest text.
    connect(m_dateFormat, &QComboBox::currentTextChanged, this, [this](const QString& text) { m_copy.dateFormat = text; });
    numbers->addWidget(m_dateFormat);
    numbers->addStretch();
    grid->addLayout(numbers, 4, 0, 1, 4);
    return group;
}

QGroupBox* PageMarkDialog::batesBox()
{
    auto* group = new QGroupBox(tr("Bates number"));
    auto* form = new QFormLayout(group);
    m_prefix = new QLineEdit(m_copy.batesPrefix);
    m_prefix->setObjectName(QStringLiteral("BatesPrefix"));
    form->addRow(tr("Prefix:"), m_prefix);
    m_digits = new QSpinBox;
    m_digits->setRange(3, 15);
    m_digits->setValue(m_copy.batesDigits);
    form->addRow(tr("Number of digits:"), m_digits);
    // A double box without decimals, because QSpinBox holds an int and would stop near 2.1
    // billion. Whole numbers up to the limit of 1e15 are exact in a double, so the conversion to
    // qint64 loses nothing.
    m_start = new QDoubleSpinBox;
    m_start->setDecimals(0);
    m_start->setRange(0, 1e15);
    m_start->setValue(double(m_copy.batesStart));
    form->addRow(tr("Start number:"), m_start);
    m_suffix = new QLineEdit(m_copy.batesSuffix);
    form->addRow(tr("Suffix:"), m_suffix);
    m_batesPlace = listOf({tr("Header, left"), tr("Header, center"), tr("Header, right"), tr("Footer, left"),
                           tr("Footer, center"), tr("Footer, right")},
                          m_copy.batesBox);
    form->addRow(tr("Place:"), m_batesPlace);
    m_example = new QLabel;
    m_example->setTextFormat(Qt::RichText);
    form->addRow(m_example);
    connect(m_prefix, &QLineEdit::textChanged, this, &PageMarkDialog::showBatesExample);
    connect(m_suffix, &QLineEdit::textChanged, this, &PageMarkDialog::showBatesExample);
    connect(m_digits, &QSpinBox::valueChanged, this, &PageMarkDialog::showBatesExample);
    connect(m_start, &QDoubleSpinBox::valueChanged, this, &PageMarkDialog::showBatesExample);
    // The connections report later changes only, so the first example is made by hand. It reads
    // the prefix, suffix, digits and start controls and writes m_example, so it must come after
    // all of them.
    showBatesExample();
    return group;
}

// Formats the start number with PageMarks::batesText() on a scratch record that gets just the
// prefix, suffix and digit count from the controls. m_copy is left alone.
void PageMarkDialog::showBatesExample()
{
    PageMarks::Options example;
    example.batesPrefix = m_prefix->text();
    example.batesSuffix = m_suffix->text();
    example.batesDigits = m_digits->value();
    const QString text = PageMarks::batesText(example, qint64(m_start->value()));
    // The label shows rich text, so a prefix such as "A<b" has to be escaped or it would be read
    // as markup.
    m_example->setText(tr("For example: <b>%1</b>").arg(text.toHtmlEscaped()));
}

// Builds the choice between a picture and the kind's own content. A watermark gets m_text and a
// background gets m_fillButton; the other one stays null, and options() tells the two apart by
// that.
QGroupBox* PageMarkDialog::source()
{
    auto* group = new QGroupBox(tr("Source"));
    auto* grid = new QGridLayout(group);
    const bool watermark = m_kind == PageMarks::Watermark;
    if (watermark) {
        m_textChoice = new QRadioButton(tr("Text"));
        grid->addWidget(m_textChoice, 0, 0, Qt::AlignTop);
        // An empty stored text is offered as DRAFT, and options() returns DRAFT if the user leaves
        // it, even with the picture chosen.
        m_text = new QPlainTextEdit(m_copy.text.isEmpty() ? QStringLiteral("DRAFT") : m_copy.text);
        m_text->setObjectName(QStringLiteral("WatermarkText"));
        m_text->setMaximumHeight(60);
        grid->addWidget(m_text, 0, 1, 1, 2);
    } else {
        m_textChoice = new QRadioButton(tr("Color"));
        grid->addWidget(m_textChoice, 0, 0);
        m_fillButton = new QPushButton;
        showColor(m_fillButton, m_fillColor);
        connect(m_fillButton, &QPushButton::clicked, this, [this] { pickColor(m_fillButton, &m_fillColor); });
        grid->addWidget(m_fillButton, 0, 1, Qt::AlignLeft);
    }
    // Both radio buttons become children of this group box, and Qt makes such siblings exclusive.
    // Asking this one is therefore enough in options() and accept().
    m_pictureChoice = new QRadioButton(tr("Picture"));
    grid->addWidget(m_pictureChoice, 1, 0);
    m_picture = new QLineEdit(m_copy.imagePath);
    grid->addWidget(m_picture, 1, 1);
    auto* browse = new QPushButton(tr("Browse…"));
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &PageMarkDialog::choosePicture);
    grid->addWidget(browse, 1, 2);
    (m_copy.useImage ? m_pictureChoice : m_textChoice)->setChecked(true);

    grid->addWidget(new QLabel(tr("Size:")), 2, 0);
    m_scale = new QDoubleSpinBox;
    m_scale->setDecimals(2);
    m_scale->setSingleStep(1);
    // Set before the value, so a stored scale of 250 is kept for a watermark but becomes 100 for a
    // background.
    m_scale->setRange(1, watermark ? 400 : 100);
    m_scale->setSuffix(watermark ? tr(" % of the page width") : tr(" % of the page"));
    m_scale->setValue(m_copy.scale);
    grid->addWidget(m_scale, 2, 1);
    return group;
}

QGroupBox* PageMarkDialog::appearance()
{
    auto* group = new QGroupBox(tr("Appearance and position"));
    auto* form = new QFormLayout(group);
    const bool watermark = m_kind == PageMarks::Watermark;
    if (watermark) {
        m_rotation = new QComboBox;
        m_rotation->setEditable(true);
        m_rotation->addItems({QStringLiteral("45"), QStringLiteral("0"), QStringLiteral("-45"), QStringLiteral("90")});
        // Up to six significant digits without trailing zeros: 45.0 shows as "45" and 12.5 as
        // "12.5". The text always has a decimal point, which is the form options() reads back.
        m_rotation->setCurrentText(QString::number(m_copy.rotation, 'g', 6));
        form->addRow(tr("Rotation (degrees):"), m_rotation);
    }
    m_opacity = new QSpinBox;
    m_opacity->setRange(1, 100);
    m_opacity->setSuffix(QStringLiteral(" %"));
    // Stored settings are outside input: an opacity far out of range must not overflow the rounding.
    const double percent = std::isfinite(m_copy.opacity) ? std::clamp(m_copy.opacity * 100, 1.0, 100.0) : 100.0;
    // Rounded, not cut off: 0.29 * 100 is slightly less than 29 in floating point, and a plain
    // cast would show 28 %.
    m_opacity->setValue(int(std::lround(percent)));
    form->addRow(tr("Opacity:"), m_opacity);
    if (watermark) {
        m_behind = listOf({tr("In front of the page"), tr("Behind the page")}, m_copy.behind ? 1 : 0);
        form->addRow(tr("Place:"), m_behind);
    }
    auto* position = new QHBoxLayout;
    m_vAlign = listOf({tr("Top"), tr("Center"), tr("Bottom")}, m_copy.vAlign);
    m_hAlign = listOf({tr("Left"), tr("Center"), tr("Right")}, m_copy.hAlign);
    m_offsetX = inchBox(m_copy.offsetX);
    m_offsetY = inchBox(m_copy.offsetY);
    position->addWidget(m_vAlign);
    position->addWidget(m_hAlign);
    position->addWidget(new QLabel(tr("moved right")));
    position->addWidget(m_offsetX);
    position->addWidget(new QLabel(tr("down")));
    position->addWidget(m_offsetY);
    form->addRow(tr("Position:"), position);
    return group;
}

QGroupBox* PageMarkDialog::pageChoice()
{
    auto* group = new QGroupBox(tr("Pages"));
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(tr("Pages:")));
    m_pages = new QLineEdit(m_copy.pages);
    m_pages->setObjectName(QStringLiteral("MarkPages"));
    m_pages->setPlaceholderText(tr("All %1 pages, or for example 1-3, 6").arg(m_pageCount));
    row->addWidget(m_pages, 1);
    m_subset = listOf({tr("All pages in range"), tr("Odd pages only"), tr("Even pages only")}, m_copy.subset);
    row->addWidget(m_subset);
    return group;
}

// Starts from m_copy and overwrites what has a control. One pointer stands for a whole builder:
// m_font for size and color too, m_prefix for the Bates fields, m_opacity for alignment and
// offsets. A control added to such a block must be created in the same builder, or this would read
// a null pointer.
PageMarks::Options PageMarkDialog::options() const
{
    PageMarks::Options o = m_copy;
    o.kind = m_kind;
    o.pages = m_pages->text().trimmed();
    o.subset = m_subset->currentIndex();
    if (m_font) {
        o.font = m_font->currentData().toString();
        o.size = m_size->value();
        o.color = m_textColor;
    }
    if (m_margins[0]) {
        o.mt = m_margins[0]->value() * 72;
        o.mb = m_margins[1]->value() * 72;
        o.ml = m_margins[2]->value() * 72;
        o.mr = m_margins[3]->value() * 72;
    }
    if (m_boxes[0]) {
        for (size_t i = 0; i < 3; ++i) {
            o.h[i] = m_boxes[i]->text();
            o.f[i] = m_boxes[i + 3]->text();
        }
        o.firstNumber = m_firstNumber->value();
    }
    if (m_prefix) {
        o.batesPrefix = m_prefix->text();
        o.batesSuffix = m_suffix->text();
        o.batesDigits = m_digits->value();
        o.batesStart = qint64(m_start->value());
        o.batesBox = m_batesPlace->currentIndex();
    }
    if (m_pictureChoice) {
        o.useImage = m_pictureChoice->isChecked();
        // The path is returned even when the other source is chosen, so it is not lost with the
        // switch.
        o.imagePath = m_picture->text().trimmed();
        o.scale = m_scale->value();
    }
    if (m_opacity) {
        // Whole percent steps: a stored 0.333 shows as 33 % and comes back as 0.33.
        o.opacity = m_opacity->value() / 100.0;
        o.vAlign = m_vAlign->currentIndex();
        o.hAlign = m_hAlign->currentIndex();
        o.offsetX = m_offsetX->value() * 72;
        o.offsetY = m_offsetY->value() * 72;
    }
    if (m_text)
        o.text = m_text->toPlainText();
    if (m_rotation) {
        // "nan" and "inf" read as numbers too; neither can turn a page.
        bool ok = false;
        const double degrees = m_rotation->currentText().toDouble(&ok);
        o.rotation = ok && std::isfinite(degrees) ? degrees : 0;
    }
    if (m_behind)
        o.behind = m_behind->currentIndex() == 1;
    if (m_fillButton)
        o.fill = m_fillColor;
    return o;
}

void PageMarkDialog::insertToken(const QString& token)
{
    // Null for kinds that have no header and footer boxes; the call then does nothing.
    if (!m_target)
        return;
    m_target->insert(token);
    // Gives the focus back to the box, so typing goes on right after the token.
    m_target->setFocus();
}

// Both red borders are cleared first, so a field corrected since the last try doesn't stay marked.
// The page range is checked before the picture, and the first fault ends the check.
void PageMarkDialog::accept()
{
    m_pages->setStyleSheet(QString());
    if (m_picture)
        m_picture->setStyleSheet(QString());
    bool ok = false;
    // Called for `ok` alone; the parsed pages are dropped, and options() hands on the text.
    PageMarks::parsePages(m_pages->text(), m_subset->currentIndex(), m_pageCount, &ok);
    if (!ok) {
        m_pages->setStyleSheet(QLatin1String(kFaultStyle));
        m_pages->setFocus();
        return;
    }
    // Only a regular file: a folder cannot be stamped, and reading a device or a pipe may never end.
    if (m_pictureChoice && m_pictureChoice->isChecked() && !QFileInfo(m_picture->text().trimmed()).isFile()) {
        m_picture->setStyleSheet(QLatin1String(kFaultStyle));
        m_picture->setFocus();
        return;
    }
    QDialog::accept();
}

bool PageMarkDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Clicking into a box makes it the target even where the cursor does not move.
    if (event->type() == QEvent::FocusIn) {
        // For kinds without these boxes the entries are null and match no watched object.
        for (QLineEdit* box : m_boxes) {
            if (watched == box)
                m_target = box;
        }
    }
    // The event is passed on, because swallowing it would keep the box from reacting to its own
    // focus.
    return QDialog::eventFilter(watched, event);
}

// `color` is both the dialog's starting color and the place for the result. Cancel gives an
// invalid color, and then neither the member nor the button changes.
void PageMarkDialog::pickColor(QPushButton* button, QColor* color)
{
    const QColor chosen = QColorDialog::getColor(*color, this);
    if (!chosen.isValid())
        return;
    *color = chosen;
    showColor(button, chosen);
}

void PageMarkDialog::choosePicture()
{
    const QString path =
        QFileDialog::getOpenFileName(this, windowTitle(), QString(), tr("Pictures (*.png *.jpg *.jpeg *.bmp)"));
    if (path.isEmpty())
        return;
    m_picture->setText(QDir::toNativeSeparators(path));
    // Picking a file also selects the picture as the source. A path typed by hand does not.
    m_pictureChoice->setChecked(true);
}
