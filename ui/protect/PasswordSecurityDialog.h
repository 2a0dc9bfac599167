#pragma once

#include "Security.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The choices of the two permission lists; a choice's position is the level that
// Security::Permissions stores.
namespace SecurityChoices {
const QStringList& printing();
const QStringList& changes();
// "Strong", "Medium" or "Weak" for an open password.
QString strength(const QString& password);
} // namespace SecurityChoices

// Collects what password security needs: an open password, restrictions guarded by a permissions
// password, and whether the metadata is encrypted too. Every problem shows in the message line
// and keeps OK disabled, so an accepted dialog always holds consistent options. Read options()
// after exec() returned Accepted; the dialog never touches a document.
class PasswordSecurityDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordSecurityDialog(QWidget* parent = nullptr);

    // Re-evaluates the enabled states, the message and the OK button; on every toggle of the two
    // boxes and every change of the four password fields.
    void validate();
    Security::PasswordOptions options() const;

    QCheckBox* openBox = nullptr;
    QLineEdit* openPassword = nullptr;
    QLineEdit* openConfirm = nullptr;
    QCheckBox* restrictBox = nullptr;
    QLineEdit* permissionsPassword = nullptr;
    QLineEdit* permissionsConfirm = nullptr;
    QComboBox* printing = nullptr;
    QComboBox* changes = nullptr;
    QCheckBox* copy = nullptr;
    QCheckBox* screenReader = nullptr;
    QCheckBox* metadata = nullptr;
    QLabel* message = nullptr;
    QPushButton* ok = nullptr;
};

// Edits one recipient's permissions. Read permissions() after an accepted exec().
class PermissionsDialog : public QDialog {
    Q_OBJECT
public:
    PermissionsDialog(const Security::Permissions& current, QWidget* parent = nullptr);

    Security::Permissions permissions() const;

    QCheckBox* fullAccess = nullptr;
    QComboBox* printing = nullptr;
    QComboBox* changes = nullptr;
    QCheckBox* copy = nullptr;
    QCheckBox* screenReader = nullptr;
};
