#pragma once

#include "SignUi.h"

#include <QHash>
#include <QList>

class DocumentTab;

// The window's signature status cache: for every document tab that has been refreshed, the
// statuses of its last validation, in document order (possibly empty). Only
// MainWindow::refreshSignatures writes an entry; closing the tab removes it.
struct SignatureCache {
    QHash<DocumentTab*, QList<SignUi::Status>> entries;
};
