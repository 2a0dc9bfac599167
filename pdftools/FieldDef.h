#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

// One form widget as the form-preparation side describes it: a plain value that the design
// interface edits and the PDF tools turn into a field and widget dictionary.
//
// `rect` is in points of the displayed page with a top-left origin wherever a FieldDef crosses the
// engine's interface; inside the qpdf operations it is in PDF user space (x and y the lower-left
// corner, positive width and height).
//
// How the members land in the PDF: `type` gives /FT and the family bits of /Ff; `readOnly`,
// `required` and the text and choice flags are /Ff bits; `fontSize` and `textColor` form /DA;
// `hidden` and `noPrint` the annotation flags; `borderColor`, `fillColor` and `label` go into
// /MK, `borderWidth` and `borderStyle` into /BS; `kind` and the barcode members are kept under
// the private keys /QuillmarKind, /QuillmarBarcode, /QuillmarBarcodeFields and /QuillmarBarcodeSep.
struct FieldDef {
    enum Type { PushButton = 1, CheckBox = 2, RadioButton = 3, ComboBox = 4, ListBox = 5, Text = 6, Signature = 7 };

    int type = Text;
    QString kind;                     // empty, "date", "image" or "barcode"
    QString name;                     // fully qualified field name
    int page = 0;                     // 0-based
    int widget = -1;                  // index in the page's /Annots; -1 for a widget not yet written
    QRectF rect;
    QString tooltip;                  // /TU
    bool required = false;
    bool readOnly = false;
    bool hidden = false;
    bool noPrint = false;             // visible, but not printed
    double fontSize = 0;              // 0: automatic
    QColor textColor = QColor(0, 0, 0);
    QColor borderColor;               // invalid: no border
    QColor fillColor;                 // invalid: no background
    double borderWidth = 1.0;
    QString borderStyle = QStringLiteral("S");   // S solid, D dashed, B beveled, I inset, U underline
    int alignment = 0;                // /Q: 0 left, 1 centre, 2 right
    bool multiline = false;
    bool password = false;
    bool comb = false;                // only with maxLen above 0
    bool doNotScroll = false;
    bool doNotSpellCheck = false;
    int maxLen = 0;                   // 0: no limit
    QList<QString> options;           // display texts of a choice field's items
    QList<QString> optionExports;     // parallel to options; missing or empty: the display text
    bool editable = false;            // combo box accepts other text
    bool multiSelect = false;
    bool sort = false;
    QString value;                    // /V; a list box's selected items are joined with U+001F
    QString defaultValue;             // /DV
    QString exportValue = QStringLiteral("Yes");   // on-state name of a check box or radio button
    QString checkStyle = QStringLiteral("check");  // check, circle, cross, diamond, square, star
    bool checked = false;
    QString label;                    // push-button caption (/MK /CA)
    QString action;                   // push button: empty, or "reset"
    QString barcode = QStringLiteral("QRCode");    // a name of BarcodeTools::kSymbologies
    QList<QString> barcodeFields;     // the fields a barcode encodes; empty: all
    QString barcodeSep = QStringLiteral("\t");
    QString format;                   // /AA /F script
    QString keystroke;                // /AA /K script
    QString validate;                 // /AA /V script
    QString calculate;                // /AA /C script
};
