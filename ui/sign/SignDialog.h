#pragma once

#include "WinCrypto.h"

#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Chooses how to sign or certify: the digital ID and its password, the reason and location
// written into the signature, for a certification the changes still allowed, and the look of the
// visible signature, previewed live. It signs nothing itself; on OK it remembers the choices (never
// the password) for next time, and the caller reads them through the accessors.
class SignDialog : public QDialog {
    Q_OBJECT
public:
    // `box` is the signature box in points; an empty box makes an invisible signature.
    SignDialog(QSizeF box, bool certify, QWidget* parent = nullptr);

    // Lists the digital IDs again and selects `select` (an id as stored, native separators allowed).
    void refreshIds(const QString& select);
    void updatePreview();

    QString idValue() const;
    QString password() const;
    QString reason() const;     // trimmed
    QString location() const;   // trimmed
    // 0 when signing; when certifying 1 (no changes), 2 (forms and signing) or 3 (also comments).
    int certifyLevel() const;
    QString signerName() const;
    QString lookId() const;
    // The appearance's text lines for a signature made at `now`.
    QStringList detailLines(const QDateTime& now) const;
    // The picture of the current look: the chosen picture file for "picture", the saved Fill &
    // Sign signature for "signature", else null (also when the file can't be read).
    QImage graphic() const;
    // The appearance image for a signature made at `now`; null for an invisible signature.
    QImage look(const QDateTime& now) const;

    // Presets the dialog for a scripted run. A null `reason` keeps the field; an empty one clears it.
    void setForTest(const QString& id, const QString& password, const QString& reason, const QString& look);

    // The question for the look "picture", replaceable by tests: a path, or empty when cancelled.
    std::function<QString()> askPicture;

    QComboBox* idList = nullptr;
    QPushButton* idsButton = nullptr;
    QLabel* passwordLabel = nullptr;
    QLineEdit* passwordField = nullptr;
    QLineEdit* reasonField = nullptr;
    QLineEdit* locationField = nullptr;
    QComboBox* lookList = nullptr;
    QComboBox* changesList = nullptr;   // only when certifying
    QLabel* previewTitle = nullptr;
    QLabel* preview = nullptr;
    QLabel* timestampNote = nullptr;
    QPushButton* okButton = nullptr;

private:
    bool hasBox() const;
    void idChanged();
    void lookChosen();
    void manageIds();
    void tryAccept();

    QSizeF m_box;
    bool m_certify = false;
    QList<WinCrypto::DigitalId> m_ids;
    QString m_pictureFile;
};
