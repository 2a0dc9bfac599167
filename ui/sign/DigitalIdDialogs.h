#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// Makes a new self-signed digital ID. The dialog checks only that the two passwords agree; every
// other refusal (a missing name, a short password, a key or file problem) is WinCrypto's, shown in
// the red line under the form while the dialog stays open with what was typed.
class CreateIdDialog : public QDialog {
    Q_OBJECT
public:
    explicit CreateIdDialog(QWidget* parent = nullptr);

    QLineEdit* nameField = nullptr;
    QLineEdit* organizationField = nullptr;
    QLineEdit* emailField = nullptr;
    QLineEdit* passwordField = nullptr;
    QLineEdit* confirmField = nullptr;
    QLabel* errorLabel = nullptr;
    // The new ID's id once the dialog has accepted; empty before.
    QString createdId;

private:
    void create();
};

// The digital-ID manager: the user's IDs with who issued them and when they expire; create,
// import and remove IDs and look at their certificates. Every change is made at once, so callers
// read the IDs again after exec() whatever it returned.
class DigitalIdsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DigitalIdsDialog(QWidget* parent = nullptr);

    // Lists the IDs again; the row whose id is `select` becomes current, else the first row.
    void refresh(const QString& select);

    // The questions of "Import…", replaceable by tests. `askFile` gives the chosen path or an
    // empty text; `askPassword` gives false when the user cancelled.
    std::function<QString()> askFile;
    std::function<bool(const QString& fileName, QString* password)> askPassword;

    QTreeWidget* list = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* importButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* detailsButton = nullptr;

private:
    void updateButtons();
    void createId();
    void importId();
    void removeCurrent();
    void showDetails();
};
