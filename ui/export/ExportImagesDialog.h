#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressDialog;
class QRadioButton;
class QSpinBox;

// What "Export a PDF as pictures…" writes: each page rendered as a picture, or every picture the
// document stores, byte for byte or made into the format chosen.
struct ExportImageOptions {
    bool pictures = false;          // false: each page as a picture; true: the stored pictures
    QString format = QStringLiteral("png");   // pages: "png", "jpg" or "tif"; stored pictures: "png",
                                              // "jpg" or empty for as stored
    double dpi = 150;               // pages: resolution
    int quality = 90;               // pages as JPEG: 10..100
    bool oneTiff = true;            // pages as TIFF: all of them in one file
    int minSize = 32;               // stored pictures narrower and lower than this are left out
    QString pages;                  // page list as typed ("1-3, 6"); empty: every page
    int subset = 0;                 // 0 every page of the list, 1 odd pages, 2 even pages
    QString folder;                 // where the files go
};

// The export's settings: mode, page-picture format, resolution and quality, the size of stored
// pictures worth keeping, the pages and the folder.
class ExportImagesDialog : public QDialog {
    Q_OBJECT
public:
    // The resolutions offered, in dots per inch.
    static constexpr int kResolutions[] = {72, 96, 150, 200, 300, 600};

    ExportImagesDialog(const ExportImageOptions& options, int pageCount, QWidget* parent = nullptr);

    // The window-modal progress of an export of `total` pages, with Stop, over `parent`.
    static std::unique_ptr<QProgressDialog> progress(int total, QWidget* parent);

    // Enables what fits the mode and the format.
    void update();
    ExportImageOptions options() const;

    QRadioButton* pagesMode = nullptr;
    QRadioButton* picturesMode = nullptr;
    QComboBox* format = nullptr;
    QComboBox* storedFormat = nullptr;   // stored pictures: as stored, PNG or JPEG
    QComboBox* resolution = nullptr;
    QComboBox* subset = nullptr;
    QSpinBox* quality = nullptr;
    QSpinBox* minSize = nullptr;
    QCheckBox* oneTiff = nullptr;
    QLineEdit* pages = nullptr;
    QLineEdit* folder = nullptr;
    QGroupBox* pagesGroup = nullptr;
    QGroupBox* picturesGroup = nullptr;
};
