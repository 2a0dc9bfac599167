/*
 * Shows a list of signature statuses as a tree with a report below it, and turns button clicks
 * into signals. setStatuses stores the list and rebuilds the tree; the change of current entry
 * then leads to onCurrentChanged, which sets the buttons and the report. Top-level entry i stands
 * for m_statuses[i], and selected() relies on that match to turn the current tree item into an
 * index. Code that adds, sorts or skips top-level entries would break it.
 */
#include "SignaturesPanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QIcon levelDot(SignUi::Level level)
{
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SignUi::levelColor(level));
    // The circle is 10 wide inside the 12-pixel pixmap, so its antialiased edge has a pixel to
    // spare on each side.
    painter.drawEllipse(QRectF(1, 1, 10, 10));
    return QIcon(dot);
}

} // namespace

SignaturesPanel::SignaturesPanel(QWidget* parent)
    : QWidget(parent)
{
    list = new QTreeWidget;
    list->setObjectName(QStringLiteral("SignaturesTree"));
    list->setHeaderHidden(true);
    list->setWordWrap(true);
    list->setIndentation(14);
    details = new QLabel;
    details->setObjectName(QStringLiteral("SignatureDetails"));
    details->setWordWrap(true);
    details->setTextFormat(Qt::RichText);
    details->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    emptyNote = new QLabel(tr("This document has no signatures."));
    emptyNote->setWordWrap(true);
    emptyNote->setAlignment(Qt::AlignCenter);

    validateButton = new QPushButton(tr("Validate all"));
    signedVersionButton = new QPushButton(tr("View signed version"));
    signedVersionButton->setToolTip(tr("Open the document as it was when this signature was added"));
    certificateButton = new QPushButton(tr("Certificate details"));
    trustButton = new QPushButton(tr("Trust certificate…"));
    trustButton->setToolTip(tr("Trust this signer's certificate on this computer"));

    // The widgets above are made without a parent; adding them to this layout makes the panel
    // their parent, and so their owner.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(6, 6, 6, 6);
    box->addWidget(new QLabel(tr("<b>Signatures</b>")));
    auto* firstRow = new QHBoxLayout;
    firstRow->addWidget(validateButton);
    firstRow->addWidget(signedVersionButton);
    box->addLayout(firstRow);
    auto* secondRow = new QHBoxLayout;
    secondRow->addWidget(certificateButton);
    secondRow->addWidget(trustButton);
    box->addLayout(secondRow);
    // List and report share the spare height 2 to 3. The note takes their place when they are
    // hidden, as setStatuses shows either the pair or the note.
    box->addWidget(list, 2);
    box->addWidget(details, 3);
    box->addWidget(emptyNote, 1);

    connect(validateButton, &QPushButton::clicked, this, &SignaturesPanel::validateRequested);
    // The signature commands name the selected signature and say nothing without one.
    auto forSelected = [this](void (SignaturesPanel::*signal)(int)) {
        // The signal pointer is captured by value because this inner lambda runs long after
        // forSelected has returned.
        return [this, signal] {
            const int index = selected();
            if (index >= 0)
                emit (this->*signal)(index);
        };
    };
    connect(signedVersionButton, &QPushButton::clicked, this, forSelected(&SignaturesPanel::signedVersionRequested));
    connect(certificateButton, &QPushButton::clicked, this, forSelected(&SignaturesPanel::certificateRequested));
    connect(trustButton, &QPushButton::clicked, this, forSelected(&SignaturesPanel::trustRequested));
    // The activated item and column are ignored; the index comes from the current entry, so
    // activating a child line names its signature.
    connect(list, &QTreeWidget::itemActivated, this, forSelected(&SignaturesPanel::signatureActivated));
    connect(list, &QTreeWidget::currentItemChanged, this, &SignaturesPanel::onCurrentChanged);

    // Puts the panel in its "No document open." state with the buttons disabled; it touches the
    // widgets, so it has to come after they are created.
    setStatuses({}, false);
}

// The selection isn't carried over: a non-empty list starts again at its first entry.
void SignaturesPanel::setStatuses(const QList<SignUi::Status>& statuses, bool documentOpen)
{
    m_statuses = statuses;
    {
        // The old entries go without announcing each change of the current entry on the way.
        const QSignalBlocker blocker(list);
        // m_statuses is already the new list here, so a signal from the old rows would look up the
        // wrong status. The blocker ends with this scope, letting setCurrentItem below be heard.
        list->clear();
    }
    for (const SignUi::Status& status : m_statuses) {
        const auto level = SignUi::Level(status.level);
        auto* top = new QTreeWidgetItem(list);
        if (status.level == SignUi::NotSigned)
            top->setText(0, tr("Empty signature field: %1").arg(status.info.field));
        else
            top->setText(0, tr("%1 by %2").arg(status.info.certifyLevel != 0 ? tr("Certified") : tr("Signed"),
                                               status.signer));
        top->setIcon(0, levelDot(level));
        top->setToolTip(0, SignUi::levelText(level));
        auto* verdict = new QTreeWidgetItem(top);
        verdict->setText(0, SignUi::levelText(level));
        verdict->setToolTip(0, status.summary);
        // Pages count from 0, so page 0 reads "page 1"; a negative page gets no line.
        if (status.info.page >= 0) {
            auto* place = new QTreeWidgetItem(top);
            place->setText(0, tr("Field %1, page %2").arg(status.info.field, QString::number(status.info.page + 1)));
        }
        top->setExpanded(true);
    }

    const bool empty = m_statuses.isEmpty();
    list->setVisible(!empty);
    details->setVisible(!empty);
    emptyNote->setVisible(empty);
    emptyNote->setText(documentOpen ? tr("This document has no signatures.") : tr("No document open."));
    validateButton->setEnabled(!empty);
    if (empty) {
        details->clear();
        signedVersionButton->setEnabled(false);
        certificateButton->setEnabled(false);
        trustButton->setEnabled(false);
        return;
    }
    // Setting the first entry current runs onCurrentChanged; call it anyway in case it already was.
    list->setCurrentItem(list->topLevelItem(0));
    onCurrentChanged();
}

// Climbs from a child line to its top-level entry: with the page line of the second signature
// current, the result is 1.
int SignaturesPanel::selected() const
{
    QTreeWidgetItem* item = list->currentItem();
    while (item && item->parent())
        item = item->parent();
    return item ? list->indexOfTopLevelItem(item) : -1;
}

void SignaturesPanel::onCurrentChanged()
{
    const int i = selected();
    // Reached with -1 when nothing is current; the old report and buttons must not outlast their
    // signature.
    if (i < 0 || i >= m_statuses.size()) {
        signedVersionButton->setEnabled(false);
        certificateButton->setEnabled(false);
        trustButton->setEnabled(false);
        details->clear();
        return;
    }
    const SignUi::Status& status = m_statuses.at(i);
    // An empty field has nothing to open or trust, but its report is still written below.
    if (status.level == SignUi::NotSigned) {
        signedVersionButton->setEnabled(false);
        certificateButton->setEnabled(false);
        trustButton->setEnabled(false);
    } else {
        const bool hasCertificate = !status.check.certificate.isEmpty();
        signedVersionButton->setEnabled(status.info.signedEnd > 0);
        certificateButton->setEnabled(hasCertificate);
        // Trust is offered only while neither the chain nor the user already vouches for the
        // certificate.
        trustButton->setEnabled(hasCertificate && !status.check.chainTrusted && !status.userTrusted);
    }
    const auto level = SignUi::Level(status.level);
    // The label renders rich text, so the texts are escaped to show "<" literally. One arg call
    // fills all three places at once, so a "%1" inside the summary stays as it is.
    QString html = QStringLiteral("<p><b style='color:%1'>%2.</b> %3</p>")
                       .arg(SignUi::levelColor(level).name(QColor::HexRgb), SignUi::levelText(level).toHtmlEscaped(),
                            status.summary.toHtmlEscaped());
    for (const QString& line : status.details)
        html += QStringLiteral("<p style='margin-top:4px'>%1</p>").arg(line.toHtmlEscaped());
    details->setText(html);
}
