#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

// One form widget as the PDF library sees it at the moment it was read: a plain value filled by
// PdfEngine::formFields on the engine's worker and handed over by copy.
//
// A field with several widgets (a radio group, a text field shown on several pages) gives one
// record per widget: they share `name` and `value` and differ in `page`, `widget`, `rect`,
// `exportValue` and `checked`.
struct FormField {
    int page = 0;                     // 0-based
    int widget = 0;                   // the widget's index in the page's /Annots: with `page` it
                                      // addresses the widget in every fill operation
    int type = 0;                     // 0 unknown, 1 push button, 2 check box, 3 radio button,
                                      // 4 combo box, 5 list box, 6 text field, 7 signature
    int fieldFlags = 0;               // /Ff; 1 is ReadOnly
    int annotFlags = 0;               // /F
    QString name;                     // fully qualified: the partial names joined by points
    QString alternateName;            // /TU
    QRectF rect;                      // top-left page points of the displayed page, normalized;
                                      // all zero when the widget has no rectangle
    QString value;
    QString exportValue;              // check boxes and radio buttons: this widget's on state
    bool checked = false;             // check boxes and radio buttons: this widget is on
    QList<QString> options;           // combo and list boxes: the option labels in order
    QList<int> selected;              // combo and list boxes: chosen option indexes, ascending
    double fontSize = 0;              // of the default appearance; 0 also for automatic
    QColor fontColor;                 // of the default appearance; invalid when it names none
    int maxLen = 0;                   // the widget's /MaxLen, else its parent's; 0 for none
    QString keystroke;                // the JavaScript of the /AA actions K, F, V and C
    QString format;
    QString validate;
    QString calculate;
    int calculationOrder = -1;        // the field's place in the form's calculation order (/CO),
                                      // from 0; -1 when the order does not list it (read only for
                                      // widgets with a `calculate` script)
    QString barcode;                  // a barcode field's symbology name; empty for others
    QList<QString> barcodeFields;     // the fields whose values the barcode encodes, in order
    QString barcodeSep;               // put between the encoded values
};
