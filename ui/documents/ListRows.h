#pragma once

class QListWidget;

// Moves the list's current row `by` places (-1 up, 1 down) and keeps it current. With no current
// row, or when the row would leave the list, nothing changes.
void moveCurrentRow(QListWidget* list, int by);
