#pragma once

#include "DocFacts.h"

#include <QList>
#include <QWidget>

class QToolButton;
class QTreeWidget;

// The side rail's list of the files embedded in the current document: each file's name and size.
// The user's wish to open or save one comes out as a signal with the file's position in the list
// last given to setAttachments; the window answers it. The panel never reads or changes a
// document. GUI thread only.
class AttachmentsPanel : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentsPanel(QWidget* parent = nullptr);

    // Shows one row per file in list order and makes the first current. Without files one inert
    // row says that the document has none, or stays blank when no document is shown
    // (`hasDocument` false); the buttons are then disabled.
    void setAttachments(const QList<AttachmentInfo>& files, bool hasDocument);
    // The list position of the current row; -1 without one or on the inert row.
    int currentIndex() const;

    // The size column's text: the size in units of 1024 with two decimals, "?" when unknown.
    static QString sizeText(qint64 bytes);

    QTreeWidget* list = nullptr;
    QWidget* bar = nullptr;
    QToolButton* openButton = nullptr;
    QToolButton* saveButton = nullptr;

    // Draws the buttons' and rows' icons again, in the theme's present icon colour.
    void applyIcons();

signals:
    void openRequested(int index);
    void saveRequested(int index);
};
