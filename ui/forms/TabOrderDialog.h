#pragma once

#include "FormField.h"

#include <QDialog>
#include <QList>

class QListWidget;

// The order in which Tab walks one page's form widgets: a row per widget, moved by hand with Up
// and Down or sorted by rows or by columns. order() hands back the widget indexes top to bottom.
class TabOrderDialog : public QDialog {
    Q_OBJECT
public:
    // `fields`: the page's widgets in their current order.
    TabOrderDialog(const QList<FormField>& fields, QWidget* parent = nullptr);
    ~TabOrderDialog() override;

    // The widget index of every row, top to bottom.
    QList<int> order() const;

    // The widgets' indexes into `fields` ordered by rows (top to bottom, each row left to right) or
    // by columns (left to right, each column top to bottom). Centres within 6 points of the one
    // before share a row (or column).
    static QList<int> sorted(const QList<FormField>& fields, bool byRows);

private:
    void fill(const QList<int>& indexes);

    const QList<FormField> m_fields;
    QListWidget* m_list = nullptr;
};
