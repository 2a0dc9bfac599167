/*
 * Lets the user choose the digital ID, password, reason, location and look of a signature,
 * previews it, and hands the choices to the signing code through plain getters. The ID list and
 * m_ids are filled together in the same order, so a row number serves as an index into both.
 * Changes to the ID, look, reason or location lead to updatePreview, which draws with the same
 * look() that the signing code later calls for the final appearance. Nothing is signed or unlocked
 * here: the caller reads the getters after the dialog is accepted and may show the same dialog
 * again if the ID doesn't open.
 */
#include "SignDialog.h"

#include "DigitalIdDialogs.h"
#include "Settings.h"
#include "SignUi.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

constexpr int kPreviewHeight = 110;

} // namespace

// The box is the signature's size on the page; an empty one means an invisible signature, which
// turns off the look list and the preview. The list of allowed changes exists only when
// certifying, so other code has to test changesList before using it.
SignDialog::SignDialog(QSizeF box, bool certify, QWidget* parent)
    : QDialog(parent)
    , m_box(box)
    , m_certify(certify)
{
    setWindowTitle(certify ? tr("Certify document") : tr("Sign with a certificate"));
    // An empty result means the user cancelled; lookChosen then keeps the earlier picture.
    askPicture = [this] {
        return QFileDialog::getOpenFileName(this, tr("Picture for the signature"), QString(),
                                            tr("Pictures (*.png *.jpg *.jpeg *.bmp)"));
    };

    auto* form = new QFormLayout;
    idList = new QComboBox;
    idList->setObjectName(QStringLiteral("SignId"));
    idsButton = new QPushButton(tr("Digital IDs…"));
    auto* idRow = new QHBoxLayout;
    idRow->addWidget(idList, 1);
    idRow->addWidget(idsButton);
    form->addRow(tr("Sign as:"), idRow);

    passwordLabel = new QLabel(tr("Password:"));
    passwordField = new QLineEdit;
    passwordField->setObjectName(QStringLiteral("SignPassword"));
    passwordField->setEchoMode(QLineEdit::Password);
    form->addRow(passwordLabel, passwordField);

    reasonField = new QLineEdit(readSetting(Settings::kSignReason).toString());
    reasonField->setPlaceholderText(certify ? tr("I am the author of this document") : tr("I approve this document"));
    form->addRow(tr("Reason:"), reasonField);
    locationField = new QLineEdit(readSetting(Settings::kSignLocation).toString());
    form->addRow(tr("Location:"), locationField);

    if (certify) {
        changesList = new QComboBox;
        changesList->addItem(tr("No changes allowed"), 1);
        changesList->addItem(tr("Filling in forms and signing"), 2);
        changesList->addItem(tr("Filling in forms, signing and commenting"), 3);
        // Row 1 carries level 2, so filling in and signing stay allowed unless the user picks
        // otherwise.
        changesList->setCurrentIndex(1);
        form->addRow(tr("Changes allowed:"), changesList);
    }

    lookList = new QComboBox;
    lookList->addItem(tr("Name and details"), QStringLiteral("name"));
    lookList->addItem(tr("My signature (Fill & Sign) and details"), QStringLiteral("signature"));
    lookList->addItem(tr("A picture and details…"), QStringLiteral("picture"));
    lookList->addItem(tr("Details only"), QStringLiteral("none"));
    // findData gives -1 for a look that is missing or unknown in the settings; max turns that into
    // row 0, the name look.
    lookList->setCurrentIndex(std::max(lookList->findData(readSetting(Settings::kSignLook).toString()), 0));
    lookList->setEnabled(hasBox());
    form->addRow(tr("Look:"), lookList);

    m_pictureFile = readSetting(Settings::kSignPicture).toString();

    previewTitle = new QLabel(hasBox() ? tr("Preview:") : tr("An invisible signature (no box on the page)."));
    preview = new QLabel;
    preview->setObjectName(QStringLiteral("SignPreview"));
    preview->setMinimumHeight(kPreviewHeight);
    preview->setAlignment(Qt::AlignCenter);
    preview->setStyleSheet(QStringLiteral("background: white; border: 1px solid #9aa0a6;"));
    preview->setVisible(hasBox());

    timestampNote = new QLabel;
    timestampNote->setWordWrap(true);
    if (!SignUi::timestampUrl().isEmpty())
        timestampNote->setText(tr("A timestamp will be added from %1. Only a hash of the signature is sent to it.")
                                   .arg(SignUi::timestampServerName()));
    else
        timestampNote->setText(tr("No timestamp: the signing time will be your computer's clock. (Timestamps can be "
                                  "turned on in Preferences > Signatures.)"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setText(certify ? tr("Certify") : tr("Sign"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(previewTitle);
    layout->addWidget(preview, 1);
    layout->addWidget(timestampNote);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &SignDialog::tryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(idList, &QComboBox::currentIndexChanged, this, &SignDialog::idChanged);
    // Unlike currentIndexChanged, activated fires only on a user's choice, and also when the
    // current row is chosen again. So setting the row from code opens no file picker, and choosing
    // the picture row twice lets the user change the picture.
    connect(lookList, &QComboBox::activated, this, &SignDialog::lookChosen);
    connect(reasonField, &QLineEdit::textChanged, this, &SignDialog::updatePreview);
    connect(locationField, &QLineEdit::textChanged, this, &SignDialog::updatePreview);
    connect(idsButton, &QPushButton::clicked, this, &SignDialog::manageIds);

    resize(560, 0);
    // Has to come last: it ends in idChanged and updatePreview, which use the password, look, text
    // and preview widgets built above.
    refreshIds(readSetting(Settings::kLastDigitalId).toString());
}

bool SignDialog::hasBox() const
{
    // A default QSizeF has sides of -1, so the caller's "no box" fails this test just as a zero
    // width or height does.
    return std::min(m_box.width(), m_box.height()) > 0;
}

// Reloads the IDs and selects the given one, or the first row if it is gone. It also empties the
// password field, through idChanged, even when the same ID stays selected.
void SignDialog::refreshIds(const QString& select)
{
    m_ids = WinCrypto::digitalIds();
    {
        // Clearing and refilling would otherwise fire idChanged for passing selections; with
        // signals blocked, the single call at the end handles the final row.
        const QSignalBlocker blocker(idList);
        idList->clear();
        for (const WinCrypto::DigitalId& id : std::as_const(m_ids)) {
            QString text = id.name;
            if (!id.email.isEmpty())
                text += QStringLiteral(" <%1>").arg(id.email);
            text += QStringLiteral(" · %1").arg(id.selfSigned ? tr("self-signed") : tr("issued by %1").arg(id.issuer));
            if (id.source != QLatin1String("Quillmar"))
                text += QStringLiteral(" · ") + id.source;
            idList->addItem(text, id.id);
        }
        // The placeholder row has an empty id, which tryAccept refuses, and no entry in m_ids,
        // which is why index lookups check the size of m_ids too.
        if (m_ids.isEmpty())
            idList->addItem(tr("(no digital ID yet: create one with Digital IDs…)"), QString());

        QString wanted = select;
        // The five characters of "file:" are set aside and only the path is converted: on Windows
        // "file:C:\ids\a.pfx" becomes "file:C:/ids/a.pfx".
        if (wanted.startsWith(QLatin1String("file:")))
            wanted = QStringLiteral("file:") + QDir::fromNativeSeparators(wanted.mid(5));
        // An exact match wins: on a case-sensitive file system "Jane Doe.pfx" and "jane doe.pfx" are
        // two IDs. Letter case is ignored only when nothing matches exactly (an id stored on a
        // system that ignores case).
        int current = idList->findData(wanted, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (current < 0) {
            for (int i = 0; i < idList->count(); ++i) {
                if (idList->itemData(i).toString().compare(wanted, Qt::CaseInsensitive) == 0)
                    current = i;
            }
        }
        idList->setCurrentIndex(std::max(current, 0));
    }
    idChanged();
}

void SignDialog::idChanged()
{
    const int index = idList->currentIndex();
    const bool needsPassword = index >= 0 && index < m_ids.size() && m_ids.at(index).needsPassword;
    // A password or PIN typed for one ID (a token's) is never handed to another.
    passwordField->clear();
    passwordLabel->setVisible(needsPassword);
    passwordField->setVisible(needsPassword);
    updatePreview();
}

void SignDialog::updatePreview()
{
    if (!hasBox())
        return;
    const QImage image = look(QDateTime::currentDateTime());
    // The picture keeps its proportions within 520 by 98 pixels: one four times as wide as it is
    // high becomes 392 by 98. A null image leaves the previous preview in place.
    if (!image.isNull())
        preview->setPixmap(QPixmap::fromImage(
            image.scaled(520, kPreviewHeight - 12, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    const bool nameInstead = lookId() == QLatin1String("signature") && graphic().isNull();
    preview->setToolTip(nameInstead ? tr("No Fill & Sign signature saved yet: the name is shown instead.") : QString());
}

void SignDialog::lookChosen()
{
    if (lookId() == QLatin1String("picture")) {
        const QString path = askPicture();
        if (!path.isEmpty()) {
            m_pictureFile = path;
            // Stored at once, so the chosen picture is remembered even if the dialog is then
            // cancelled; the other choices wait for tryAccept.
            writeSetting(Settings::kSignPicture, path);
        }
    }
    updatePreview();
}

void SignDialog::manageIds()
{
    // Read before the list is rebuilt, so that the same ID can be selected again afterwards if it
    // still exists.
    const QString before = idValue();
    DigitalIdsDialog dialog(this);
    dialog.exec();
    refreshIds(before);
}

// Stores the choices as defaults for the next dialog, before the ID has been opened: a wrong
// password found later by the caller doesn't undo them. The password itself is not stored.
void SignDialog::tryAccept()
{
    if (idValue().isEmpty()) {
        QMessageBox::information(this, windowTitle(), tr("Choose a digital ID first, or create one with Digital IDs…"),
                                 QMessageBox::Ok);
        return;
    }
    writeSetting(Settings::kSignReason, reason());
    writeSetting(Settings::kSignLocation, location());
    writeSetting(Settings::kSignLook, lookId());
    writeSetting(Settings::kLastDigitalId, idValue());
    accept();
}

QString SignDialog::idValue() const
{
    return idList->currentData().toString();
}

QString SignDialog::password() const
{
    return passwordField->text();
}

QString SignDialog::reason() const
{
    return reasonField->text().trimmed();
}

QString SignDialog::location() const
{
    return locationField->text().trimmed();
}

int SignDialog::certifyLevel() const
{
    // 0 stands for an ordinary signature, where the list was never created.
    return changesList ? changesList->currentData().toInt() : 0;
}

QString SignDialog::signerName() const
{
    const int index = idList->currentIndex();
    return index >= 0 && index < m_ids.size() ? m_ids.at(index).name : QString();
}

QString SignDialog::lookId() const
{
    return lookList->currentData().toString();
}

// Builds the text lines of the visible signature; empty reasons and locations get no line.
QStringList SignDialog::detailLines(const QDateTime& now) const
{
    const QString name = signerName();
    QStringList lines{tr("Digitally signed by %1").arg(name.isEmpty() ? tr("(name)") : name)};
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    // The first arg call fills %1 and %2 together, leaving %3 and %4 for the zero-padded hours and
    // minutes. An offset of -12600 seconds is 210 minutes and gives -03'30'. Offsets of less than
    // a whole minute count as +00'00', so a minus never stands before zero.
    lines << QStringLiteral("Date: %1 %2%3'%4'")
                 .arg(now.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")), offset < -59 ? QStringLiteral("-")
                                                                                          : QStringLiteral("+"))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    if (!reason().isEmpty())
        lines << tr("Reason: %1").arg(reason());
    if (!location().isEmpty())
        lines << tr("Location: %1").arg(location());
    return lines;
}

// Gives a null image for the looks without a graphic, when no picture was chosen, and when the
// file can't be loaded; updatePreview relies on this to tell that no signature is saved.
QImage SignDialog::graphic() const
{
    const QString look = lookId();
    if (look == QLatin1String("picture"))
        return m_pictureFile.isEmpty() ? QImage() : QImage(m_pictureFile);
    if (look == QLatin1String("signature"))
        return QImage(SignUi::savedSignaturePath(false));
    return QImage();
}

// The time comes from the caller, so the date drawn in the final appearance can be the very moment
// put in the signing request rather than that of the last preview.
QImage SignDialog::look(const QDateTime& now) const
{
    if (m_box.width() <= 0 || m_box.height() <= 0)
        return QImage();
    return SignUi::certLook(m_box, lookId(), signerName(), detailLines(now), graphic());
}

// Fills in the dialog without showing it. The ID goes first because selecting it clears the
// password. A null reason keeps the stored one, while an empty but non-null reason clears it; an
// empty look keeps the current row.
void SignDialog::setForTest(const QString& id, const QString& password, const QString& reason, const QString& look)
{
    refreshIds(id);
    passwordField->setText(password);
    if (!reason.isNull())
        reasonField->setText(reason);
    if (!look.isEmpty())
        lookList->setCurrentIndex(std::max(lookList->findData(look), 0));
    updatePreview();
}
