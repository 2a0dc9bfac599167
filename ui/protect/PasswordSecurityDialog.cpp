// The password security and permissions dialogs of the Protect bar.

#include "PasswordSecurityDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

const QString kProblemStyle = QStringLiteral("color: #C0392B;");
const QString kStrengthPrefix = QStringLiteral("Open password strength");

// The field is made without a parent; adding it to a form row hands it to the widget that owns the
// layout, which then deletes it.
QLineEdit* passwordField()
{
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// The index in current must exist in choices, as an index outside the list would leave the box
// with nothing selected and currentIndex() at -1. Callers pass a fixed valid index or clamp the
// value first.
QComboBox* choiceList(const QStringList& choices, int current)
{
    auto* list = new QComboBox;
    list->addItems(choices);
    list->setCurrentIndex(current);
    return list;
}

// Checks the inputs in a fixed order and returns the text of the first rule broken, or an empty
// string when none is. Fields that belong to an unticked box are ignored, so leftover text in them
// can't block the dialog.
QString firstProblem(const PasswordSecurityDialog& d)
{
    const bool open = d.openBox->isChecked();
    const bool restrict = d.restrictBox->isChecked();
    if (!open && !restrict)
        return PasswordSecurityDialog::tr("Choose an open password, permissions, or both.");
    // The test for an empty password comes before the comparison, because two empty fields are
    // equal and would pass as a confirmed password.
    if (open && d.openPassword->text().isEmpty())
        return PasswordSecurityDialog::tr("Type the document open password.");
    if (open && d.openConfirm->text() != d.openPassword->text())
        return PasswordSecurityDialog::tr("The open passwords don't match.");
    if (restrict && d.permissionsPassword->text().isEmpty())
        return PasswordSecurityDialog::tr("Type the permissions password.");
    if (restrict && d.permissionsConfirm->text() != d.permissionsPassword->text())
        return PasswordSecurityDialog::tr("The permissions passwords don't match.");
    // Matters only when both boxes are ticked. With one shared password, everyone able to open the
    // document could also change its restrictions.
    if (open && restrict && d.openPassword->text() == d.permissionsPassword->text())
        return PasswordSecurityDialog::tr("The open password and the permissions password must be different.");
    return QString();
}

} // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// New entries can't simply be inserted: the dialogs store the index, and both use 2 as the highest
// one.
const QStringList& SecurityChoices::printing()
{
    static const QStringList list{QStringLiteral("None"), QStringLiteral("Low resolution (150 dpi)"),
                                  QStringLiteral("High resolution")};
    return list;
}

// Indexes run from 0 (no changes) to 4 (the widest choice). The dialogs use 4 as a default and as
// a clamp limit, so a longer or shorter list needs those numbers changed too.
const QStringList& SecurityChoices::changes()
{
    static const QStringList list{
        QStringLiteral("None"), QStringLiteral("Inserting, deleting and rotating pages"),
        QStringLiteral("Filling in form fields and signing existing signature fields"),
        QStringLiteral("Commenting, filling in form fields and signing existing signature fields"),
        QStringLiteral("Any except extracting pages")};
    return list;
}

// Rates by length and by how many of the four character classes occur. "Abcdefgh1234" has 12
// characters in three classes and is Strong; "abcdefgh1234" has only two classes and is Medium;
// "Abc123!" has all four but just 7 characters and is Weak.
QString SecurityChoices::strength(const QString& password)
{
    // Any character outside ASCII letters and digits, accented letters included, is a symbol.
    static const QRegularExpression kClasses[] = {QRegularExpression(QStringLiteral("[a-z]")),
                                                  QRegularExpression(QStringLiteral("[A-Z]")),
                                                  QRegularExpression(QStringLiteral("[0-9]")),
                                                  QRegularExpression(QStringLiteral("[^a-zA-Z0-9]"))};
    int classes = 0;
    // A class counts once however many of its characters occur, so the sum lies between 0 and 4.
    for (const QRegularExpression& pattern : kClasses)
        classes += password.contains(pattern) ? 1 : 0;
    const qsizetype length = password.size();
    if (length >= 12 && classes >= 3)
        return QStringLiteral("Strong");
    // Either shortcoming is enough: twenty lower-case letters are still Weak, having one class
    // only.
    if (length < 8 || classes < 2)
        return QStringLiteral("Weak");
    return QStringLiteral("Medium");
}

// Builds the widgets from top to bottom, connects them, and lets validate() set the first state.
// validate() uses nearly all the member pointers, so it can't run before they are all assigned.
PasswordSecurityDialog::PasswordSecurityDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Password Security - Settings"));
    auto* layout = new QVBoxLayout(this);

    auto* method = new QLabel(tr("Encryption: <b>AES 256-bit</b> (Acrobat X and later, and every current PDF app)."));
    method->setTextFormat(Qt::RichText);
    layout->addWidget(method);

    auto* openGroup = new QGroupBox(tr("Document open"));
    auto* openForm = new QFormLayout(openGroup);
    openBox = new QCheckBox(tr("Require a password to open the document"));
    openForm->addRow(openBox);
    openPassword = passwordField();
    openConfirm = passwordField();
    openForm->addRow(tr("Document open password:"), openPassword);
    openForm->addRow(tr("Confirm password:"), openConfirm);
    layout->addWidget(openGroup);

    auto* permGroup = new QGroupBox(tr("Permissions"));
    auto* permForm = new QFormLayout(permGroup);
    restrictBox = new QCheckBox(
        tr("Restrict editing and printing of the document. A password is needed to change these settings."));
    permForm->addRow(restrictBox);
    // Both lists start at their widest choice, and the two boxes below start ticked, so ticking
    // the restriction box alone takes nothing away until the user lowers a setting.
    printing = choiceList(SecurityChoices::printing(), 2);
    changes = choiceList(SecurityChoices::changes(), 4);
    permForm->addRow(tr("Printing allowed:"), printing);
    permForm->addRow(tr("Changes allowed:"), changes);
    copy = new QCheckBox(tr("Enable copying of text, images and other content"));
    copy->setChecked(true);
    permForm->addRow(copy);
    screenReader = new QCheckBox(tr("Enable text access for screen reader devices for the visually impaired"));
    screenReader->setChecked(true);
    permForm->addRow(screenReader);
    permissionsPassword = passwordField();
    permissionsConfirm = passwordField();
    permForm->addRow(tr("Change permissions password:"), permissionsPassword);
    permForm->addRow(tr("Confirm password:"), permissionsConfirm);
    layout->addWidget(permGroup);

    metadata = new QCheckBox(tr("Encrypt the document's metadata too"));
    metadata->setChecked(true);
    metadata->setToolTip(tr("Off: search engines and file managers can still read the title, author and keywords"));
    layout->addWidget(metadata);

    message = new QLabel;
    message->setWordWrap(true);
    layout->addWidget(message);
    auto* keep = new QLabel(tr("Security is applied now; save the document to keep it. Keep the passwords somewhere "
                               "safe: a lost open password can't be recovered."));
    keep->setWordWrap(true);
    layout->addWidget(keep);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The button box owns this button; the pointer is kept so that validate() can enable and
    // disable it.
    ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Only inputs that firstProblem() looks at are connected. The lists and the other check boxes
    // can't make the input invalid, so they need no new check.
    for (QCheckBox* box : {openBox, restrictBox})
        connect(box, &QCheckBox::toggled, this, &PasswordSecurityDialog::validate);
    for (QLineEdit* field : {openPassword, openConfirm, permissionsPassword, permissionsConfirm})
        connect(field, &QLineEdit::textChanged, this, &PasswordSecurityDialog::validate);
    // No signal has fired yet, so this call sets the opening state: both boxes are unticked, their
    // fields are disabled, the message asks for a choice and OK is off.
    validate();
}

void PasswordSecurityDialog::validate()
{
    const bool open = openBox->isChecked();
    const bool restrict = restrictBox->isChecked();
    // Disabling a field keeps its text, so unticking a box and ticking it again brings back what
    // was typed.
    openPassword->setEnabled(open);
    openConfirm->setEnabled(open);
    // The element type is spelled out because the list mixes line edits, combo boxes and check
    // boxes, from which no common type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{permissionsPassword, permissionsConfirm, printing, changes,
                                                      copy, screenReader})
        w->setEnabled(restrict);

    QString text = firstProblem(*this);
    // The rating appears only once the open password is filled in and confirmed. With permissions
    // alone and no problem, the text stays empty.
    if (text.isEmpty() && open)
        text = tr("Open password strength: %1").arg(SecurityChoices::strength(openPassword->text()));
    const bool strength = text.startsWith(kStrengthPrefix);
    message->setText(text);
    message->setStyleSheet(strength ? QString() : kProblemStyle);
    ok->setEnabled(text.isEmpty() || strength);
}

// Copies the widgets into a fresh options value. A part whose box is unticked keeps the defaults
// of that value, even if its disabled fields still hold text.
Security::PasswordOptions PasswordSecurityDialog::options() const
{
    Security::PasswordOptions o;
    if (openBox->isChecked())
        o.openPassword = openPassword->text().toUtf8();
    if (restrictBox->isChecked()) {
        o.permissionsPassword = permissionsPassword->text().toUtf8();
        o.permissions.print = printing->currentIndex();
        o.permissions.changes = changes->currentIndex();
        o.permissions.copy = copy->isChecked();
        o.permissions.accessibility = screenReader->isChecked();
    }
    // Taken over whichever of the two boxes is ticked, since it belongs to neither group.
    o.encryptMetadata = metadata->isChecked();
    return o;
}

PermissionsDialog::PermissionsDialog(const Security::Permissions& current, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Permissions"));
    auto* form = new QFormLayout(this);
    fullAccess = new QCheckBox(tr("Full access (no restrictions)"));
    // A default-constructed Permissions stands for full access here, and permissions() returns the
    // same value for a ticked box, so the two must stay in step.
    fullAccess->setChecked(current == Security::Permissions());
    form->addRow(fullAccess);
    // Stored levels outside the list are pulled to its nearest end: a print level of 7 selects
    // entry 2, and -1 selects entry 0.
    printing = choiceList(SecurityChoices::printing(), qBound(0, current.print, 2));
    changes = choiceList(SecurityChoices::changes(), qBound(0, current.changes, 4));
    form->addRow(tr("Printing allowed:"), printing);
    form->addRow(tr("Changes allowed:"), changes);
    copy = new QCheckBox(tr("Enable copying of text, images and other content"));
    copy->setChecked(current.copy);
    form->addRow(copy);
    screenReader = new QCheckBox(tr("Enable text access for screen readers"));
    screenReader->setChecked(current.accessibility);
    form->addRow(screenReader);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // The details keep their values while full access is checked.
    const auto follow = [this](bool full) {
        for (QWidget* w : std::initializer_list<QWidget*>{printing, changes, copy, screenReader})
            w->setEnabled(!full);
    };
    connect(fullAccess, &QCheckBox::toggled, this, follow);
    // toggled fires only on a change after the connection, so the initial state has to be applied
    // by hand.
    follow(fullAccess->isChecked());
}

// With full access ticked the details are ignored, whatever the disabled widgets show. Otherwise
// the result comes from the widgets, so a level clamped on the way in comes back clamped.
Security::Permissions PermissionsDialog::permissions() const
{
    Security::Permissions p;
    if (fullAccess->isChecked())
        return p;
    p.print = printing->currentIndex();
    p.changes = changes->currentIndex();
    p.copy = copy->isChecked();
    p.accessibility = screenReader->isChecked();
    return p;
}
