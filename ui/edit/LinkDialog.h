#pragma once

#include "LinkInfo.h"

#include <QColor>
#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// "Create link" / "Link properties": where a link goes when it is clicked (a page of this
// document, a web page, another PDF) and how its rectangle looks. It is handed one link record
// and gives one back through link(); it touches no document.
class LinkDialog : public QDialog {
    Q_OBJECT
public:
    // `currentPage` is the 0-based page the user looks at, `viewTop` the top of the visible area
    // on it in page points (negative when there is none); `create` picks the title.
    LinkDialog(const LinkInfo& link, int pageCount, int currentPage, double viewTop, bool create,
               QWidget* parent = nullptr);

    // The link as the controls say now; index, page and rectangle are the ones given.
    LinkInfo link() const;
    // Scripted runs: kind "file" or "web" with the target as file or address, anything else a
    // page of this document with the target as its 1-based number (when not empty).
    void setForTest(const QString& kind, const QString& target, bool visible);
    // Colour, thickness and style follow "Visible rectangle"; the highlight does not.
    void updateLook();

private:
    // OK: refuses an empty file name or an address that isn't http, https or mailto.
    void check();
    void useCurrentView();
    void browse();
    void chooseColor();
    void showColor();
    int kind() const;
    static void refuse(QLineEdit* field);

    LinkInfo m_link;
    int m_currentPage = 0;
    double m_viewTop = -1;
    double m_targetTop = -1;   // becomes destTop while "At the height I'm looking at" is on
    QColor m_color;

    QComboBox* m_kind = nullptr;
    QStackedWidget* m_targets = nullptr;
    QSpinBox* m_page = nullptr;
    QCheckBox* m_atHeight = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_file = nullptr;
    QCheckBox* m_visible = nullptr;
    QPushButton* m_colorButton = nullptr;
    QComboBox* m_thickness = nullptr;
    QComboBox* m_style = nullptr;
    QComboBox* m_highlight = nullptr;
};
