/*
 * Lets the user rearrange one page's form fields and reads the result back from the list. Two
 * numberings are in play: fill() and sorted() work with positions in m_fields, while each row
 * stores its field's widget index under Qt::UserRole. fill() is where one turns into the other, so
 * order() needs only the rows, however they were moved.
 */
#include "TabOrderDialog.h"

#include "ListRows.h"
#include "RowOrder.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace {

// Centres this close (in points) on the band axis share a row or a column.
constexpr double kTolerance = 6.0;

} // namespace

TabOrderDialog::TabOrderDialog(const QList<FormField>& fields, QWidget* parent)
    : QDialog(parent), m_fields(fields)
{
    setWindowTitle(tr("Tab order"));
    resize(380, 420);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Tab moves through this page's fields in this order:")));

    auto* row = new QHBoxLayout;
    m_list = new QListWidget;
    row->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    const auto button = [&](const QString& text, auto handler) {
        auto* b = new QPushButton(text);
        // Push buttons in a dialog are auto-default, so without this Return could press Up or a
        // sort button instead of OK.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, handler);
        buttons->addWidget(b);
    };
    button(tr("Up"), [this] { moveCurrentRow(m_list, -1); });
    button(tr("Down"), [this] { moveCurrentRow(m_list, 1); });
    // Sorting starts again from m_fields, not from the rows, so moves made by hand are dropped.
    button(tr("By rows"), [this] { fill(sorted(m_fields, true)); });
    button(tr("By columns"), [this] { fill(sorted(m_fields, false)); });
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    // Positions in the given order, so three fields start as 0, 1, 2.
    QList<int> given(m_fields.size());
    for (int i = 0; i < given.size(); ++i)
        given[i] = i;
    fill(given);
}

TabOrderDialog::~TabOrderDialog() = default;

QList<int> TabOrderDialog::order() const
{
    QList<int> widgets;
    for (int i = 0; i < m_list->count(); ++i)
        widgets.append(m_list->item(i)->data(Qt::UserRole).toInt());
    return widgets;
}

QList<int> TabOrderDialog::sorted(const QList<FormField>& fields, bool byRows)
{
    // Each key is (band coordinate, order coordinate): rows band by the vertical centre.
    QList<QPointF> keys;
    for (const FormField& field : fields) {
        const QPointF c = field.rect.center();
        // A centre at (100, 700) becomes (700, 100) by rows and stays (100, 700) by columns.
        keys.append(byRows ? QPointF(c.y(), c.x()) : QPointF(c.x(), c.y()));
    }
    return orderInBands(keys, kTolerance);
}

void TabOrderDialog::fill(const QList<int>& indexes)
{
    m_list->clear();
    for (int i : indexes) {
        const FormField& field = m_fields.at(i);
        auto* item = new QListWidgetItem(field.name.isEmpty() ? tr("(no name)") : field.name);
        item->setData(Qt::UserRole, field.widget);
        m_list->addItem(item);
    }
    // No row is current after a refill.
    m_list->setCurrentRow(-1);
}

