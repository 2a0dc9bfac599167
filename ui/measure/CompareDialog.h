#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

class DocumentTab;
class QCheckBox;
class QComboBox;
class QPushButton;

// "Compare Files": the old and the new document, each one of the open tabs or a file chosen
// when the dialog is accepted, and whether pictures and graphics are compared too.
class CompareDialog : public QDialog {
    Q_OBJECT
public:
    // `tabs`: the open document tabs in tab order, each listed by its title.
    explicit CompareDialog(const QList<DocumentTab*>& tabs, QWidget* parent = nullptr);

    // The tab the list's entry stands for; null for "Choose a file…" (or a tab closed since).
    DocumentTab* chosenTab(const QComboBox* list) const;

    QComboBox* oldBox = nullptr;
    QComboBox* newBox = nullptr;
    QCheckBox* imagesBox = nullptr;
    QPushButton* compareButton = nullptr;

private:
    QList<QPointer<DocumentTab>> m_tabs;
};
