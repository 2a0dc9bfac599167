#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QListWidget;
class QPushButton;

// The list of files to combine, in combining order: rows can be added, removed, moved with the
// buttons or dragged to a new place. Each row shows a name and carries the file's path; the row
// of an open document also carries its engine id, so that the document is combined as it is held
// (unsaved edits included) rather than as its file on disk reads.
class CombineDialog : public QDialog {
    Q_OBJECT
public:
    struct Input {
        QString path;
        int docId = 0;   // the open document the row stands for; 0 for a file
    };

    // `askPaths` answers "Add files…": the paths it gives are appended.
    explicit CombineDialog(std::function<QStringList()> askPaths, QWidget* parent = nullptr);

    // Appends a row showing `text`; `tip` also shows the path as the row's tool tip.
    void addRow(const QString& text, const Input& input, bool tip);
    // The rows in list order.
    QList<Input> inputs() const;

    void addFiles();
    // Each does nothing without a current row, or (moving) at the end it would move past.
    void removeCurrent();

    QListWidget* list = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* upButton = nullptr;
    QPushButton* downButton = nullptr;
    QPushButton* combineButton = nullptr;

private:
    std::function<QStringList()> askPaths;
};
