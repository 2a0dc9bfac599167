#pragma once

#include "QpdfTools.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QSpinBox;

// The settings of "Compress a PDF…": one of three presets, or custom picture settings. The
// clean-up boxes stay open to change at every level; choosing a level resets them to its preset.
class CompressDialog : public QDialog {
    Q_OBJECT
public:
    enum Level { Smallest = 0, Balanced = 1, HighQuality = 2, Custom = 3 };

    explicit CompressDialog(bool signedDocument, QWidget* parent = nullptr);

    // The preset of a level: 0 Smallest file, 2 High quality, every other value Balanced.
    static CompressOptions forLevel(int level);

    // The level combo box changed: a preset fills every control; Custom keeps them and opens
    // the "Pictures" group.
    void levelChanged();
    // Selects the level (clamped to 0..3) and applies it.
    void setLevel(int level);
    // The settings as the controls show them; the threshold is never below the target resolution.
    CompressOptions options() const;

    // A byte count as the report shows it: whole KB below 1 MB (at least 1), else MB with one
    // decimal.
    static QString sizeText(qint64 bytes);
    // The report of a compressed copy made from a document of `compared` bytes: sizes, the gain
    // (never below 0 %) and what was done. `onDisk`: the size is the saved file's, not that of
    // the document as it is now.
    static QString reportText(const CompressReport& report, qint64 compared, bool onDisk);

    QComboBox* level = nullptr;
    QDoubleSpinBox* ppi = nullptr;
    QDoubleSpinBox* abovePpi = nullptr;
    QSpinBox* jpegQuality = nullptr;
    QCheckBox* losslessAsJpeg = nullptr;
    QCheckBox* reencodeJpeg = nullptr;
    QCheckBox* subsetFonts = nullptr;
    QCheckBox* removePrivateData = nullptr;
    QCheckBox* removeMetadata = nullptr;
    QCheckBox* objectStreams = nullptr;
    QCheckBox* fastWebView = nullptr;
    QGroupBox* pictures = nullptr;
};
