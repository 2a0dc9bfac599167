#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;
class QListWidget;

// The first step of Bates numbering over several files: the PDF files to number, in the order
// the numbers run through them, and the suffix each numbered copy's name gets. It only collects
// names and opens no file. The same file may be listed more than once.
class BatesFilesDialog : public QDialog {
    Q_OBJECT
public:
    explicit BatesFilesDialog(QWidget* parent = nullptr);

    // Appends one entry per path, in the given order.
    void addFiles(const QList<QString>& paths);
    // The full paths of the entries, in list order.
    QList<QString> files() const;
    // The suffix as typed, without blanks around it.
    QString suffix() const;

    // Accepts only with at least one file and a suffix that is not blank; otherwise nothing
    // happens and the dialog stays open.
    void accept() override;

private:

    QListWidget* m_list = nullptr;
    QLineEdit* m_suffix = nullptr;
};
