/*
 * Reorders a list widget's current item in place.
 */
#include "ListRows.h"

#include <QListWidget>

void moveCurrentRow(QListWidget* list, int by)
{
    const int row = list->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= list->count())
        return;
    // takeItem runs first, so `to` is an index into the shortened list.
    list->insertItem(to, list->takeItem(row));
    list->setCurrentRow(to);
}
