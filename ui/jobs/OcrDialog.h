#pragma once

#include "OcrJob.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// "Recognize Text": the pages, the language, straightening, what to do with pages that already
// have text, and the resolution to read at.
class OcrDialog : public QDialog {
    Q_OBJECT
public:
    // The resolutions offered, in dots per inch.
    static constexpr int kResolutions[] = {200, 300, 400};

    OcrDialog(const OcrOptions& options, int pageCount, const QList<QString>& languages, QWidget* parent = nullptr);

    OcrOptions options() const;

    QLineEdit* pages = nullptr;
    QComboBox* subset = nullptr;
    QComboBox* language = nullptr;
    QCheckBox* deskew = nullptr;
    QComboBox* existing = nullptr;
    QComboBox* resolution = nullptr;
    QPushButton* recognize = nullptr;
};
