#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// What "Export to Word, Excel or PowerPoint…" writes.
struct ExportOfficeOptions {
    int kind = 0;                   // 0 Word, 1 Excel, 2 PowerPoint, 3 pictures (the picture export)
    QString pages;                  // page list as typed, trimmed; empty: every page
    int subset = 0;                 // 0 every page of the list, 1 odd pages, 2 even pages
    bool oneSheet = false;          // Excel: all pages on one worksheet
    bool pictureBehindText = true;  // Word: drawings, shading and pictures as a picture behind the text
    double dpi = 150;               // the page picture without text (PowerPoint), dots per inch
};

// The export's kind, pages and the settings of the chosen kind.
class ExportOfficeDialog : public QDialog {
    Q_OBJECT
public:
    // The page-picture resolutions offered, in dots per inch.
    static constexpr int kResolutions[] = {100, 150, 200};

    ExportOfficeDialog(const ExportOfficeOptions& options, int pageCount, QWidget* parent = nullptr);

    // Shows the description and the controls of the chosen kind.
    void update();
    ExportOfficeOptions options() const;

    // The description of a kind (0..3).
    static QString description(int kind);

    QRadioButton* word = nullptr;
    QRadioButton* excel = nullptr;
    QRadioButton* powerPoint = nullptr;
    QRadioButton* pictures = nullptr;
    QLabel* about = nullptr;
    QLineEdit* pages = nullptr;
    QComboBox* subset = nullptr;
    QCheckBox* oneSheet = nullptr;
    QCheckBox* behindText = nullptr;
    QComboBox* resolution = nullptr;
};
