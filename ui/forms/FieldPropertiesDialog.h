#pragma once

#include "FieldDef.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QStackedWidget;
class QTabWidget;

// Every design-time property of one form widget on tabs chosen by its type and kind: name and
// look, the options of its type, a push button's action, and a text field's format, range check
// and calculation, written as the standard form scripts. The dialog only edits a copy of the
// definition; result() hands it back. Members without a control on this field's tabs pass through
// unchanged, and so does every value whose control the user left alone, even one that no entry
// of its drop-down names (it shows as an extra entry) and a script that no setting describes.
class FieldPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // `fieldNames`: all field names of the document; the field's own name is never offered in the
    // barcode and calculation lists.
    FieldPropertiesDialog(const FieldDef& def, const QList<QString>& fieldNames, QWidget* parent = nullptr);

    FieldDef result() const;
    // Makes current the tab of that exact title (the last of several); no match changes nothing.
    void showTab(const QString& title);
    // The title of a field of that type and kind ("Text Field", "Date Field" …).
    static QString typeName(const FieldDef& def);

private:
    QWidget* colorButton(QColor* color, bool allowNone);
    QFormLayout* addPage(const QString& title);
    void buildGeneral();
    void buildAppearance();
    void buildOptions();
    void buildBarcodeOptions(QFormLayout* form);
    void buildTextOptions(QFormLayout* form);
    void buildChoiceOptions(QFormLayout* form);
    void buildCheckOptions(QFormLayout* form);
    void loadFormat();
    void loadValidate();
    void loadCalculate();
    void writeChoices(FieldDef* def) const;
    void writeScripts(FieldDef* def) const;
    QList<QString> otherNames() const;

    FieldDef m_def;
    QList<QString> m_fieldNames;
    QColor m_borderColor;
    QColor m_fillColor;
    QColor m_textColor;
    QTabWidget* m_tabs = nullptr;

    // General
    QLineEdit* m_name = nullptr;
    QLineEdit* m_tooltip = nullptr;
    QComboBox* m_visibility = nullptr;
    QCheckBox* m_readOnly = nullptr;
    QCheckBox* m_required = nullptr;
    // Appearance
    QComboBox* m_borderWidth = nullptr;
    QComboBox* m_borderStyle = nullptr;
    QComboBox* m_fontSize = nullptr;
    // Options: barcode
    QComboBox* m_symbology = nullptr;
    QListWidget* m_barcodeFields = nullptr;
    QComboBox* m_separator = nullptr;
    // Options: text
    QComboBox* m_alignment = nullptr;
    QLineEdit* m_defaultValue = nullptr;
    QCheckBox* m_multiline = nullptr;
    QCheckBox* m_scroll = nullptr;
    QCheckBox* m_password = nullptr;
    QCheckBox* m_spellCheck = nullptr;
    QCheckBox* m_limit = nullptr;
    QSpinBox* m_maxLen = nullptr;
    QCheckBox* m_comb = nullptr;
    // Options: dropdown and list box
    QLineEdit* m_itemText = nullptr;
    QLineEdit* m_itemExport = nullptr;
    QListWidget* m_items = nullptr;
    QCheckBox* m_editable = nullptr;
    QCheckBox* m_multiSelect = nullptr;
    QCheckBox* m_sort = nullptr;
    bool m_itemsTouched = false;
    // Options: check box and radio button
    QComboBox* m_checkStyle = nullptr;
    QLineEdit* m_exportValue = nullptr;
    QCheckBox* m_checked = nullptr;
    // Options and Actions: push button
    QLineEdit* m_caption = nullptr;
    QComboBox* m_action = nullptr;
    // Format
    QComboBox* m_category = nullptr;
    QStackedWidget* m_categoryPages = nullptr;
    QSpinBox* m_decimals = nullptr;
    QComboBox* m_sepStyle = nullptr;
    QComboBox* m_negStyle = nullptr;
    QLineEdit* m_currency = nullptr;
    QCheckBox* m_prepend = nullptr;
    QComboBox* m_datePattern = nullptr;
    QComboBox* m_timePattern = nullptr;
    QComboBox* m_special = nullptr;
    QLineEdit* m_mask = nullptr;
    bool m_formatCustom = false;      // a stored format no category describes
    bool m_formatTouched = false;
    // Validate
    QCheckBox* m_hasMin = nullptr;
    QDoubleSpinBox* m_min = nullptr;
    QCheckBox* m_hasMax = nullptr;
    QDoubleSpinBox* m_max = nullptr;
    bool m_validateCustom = false;    // a stored check that is no range check
    // Calculate
    QComboBox* m_operation = nullptr;
    QListWidget* m_calcFields = nullptr;
};
