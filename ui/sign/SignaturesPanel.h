#pragma once

#include "SignUi.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

// The side rail's list of the current document's signature fields with their validity, the
// report of the selected one, and the commands that act on a signature. It only shows what it is
// given and asks: every command becomes a signal with the position of the selected signature in
// the list last given to setStatuses. It never validates and never changes a document. GUI thread.
class SignaturesPanel : public QWidget {
    Q_OBJECT
public:
    explicit SignaturesPanel(QWidget* parent = nullptr);

    // The current document's statuses (copied), and whether a document is open at all.
    void setStatuses(const QList<SignUi::Status>& statuses, bool documentOpen);
    // The position of the signature whose entry, or one of whose child lines, is current; -1
    // for none.
    int selected() const;

    QTreeWidget* list = nullptr;        // "SignaturesTree"
    QLabel* details = nullptr;          // "SignatureDetails"
    QLabel* emptyNote = nullptr;
    QPushButton* validateButton = nullptr;
    QPushButton* signedVersionButton = nullptr;
    QPushButton* certificateButton = nullptr;
    QPushButton* trustButton = nullptr;

signals:
    void validateRequested();
    void signedVersionRequested(int index);
    void certificateRequested(int index);
    void trustRequested(int index);
    void signatureActivated(int index);

private:
    void onCurrentChanged();

    QList<SignUi::Status> m_statuses;
};
