#pragma once

#include "DocFacts.h"
#include "DocInfo.h"

#include <QDialog>
#include <QPair>
#include <QString>

class PdfEngine;
class QLabel;
class QTabWidget;
class QTreeWidget;

// What is known about one open document, read-only, in three tabs: its description (file,
// information texts, dates, version, location, size, page size, page count, tagging), its security
// method with the eight permissions, and the fonts its pages use. Description and security are
// read from the engine when the dialog is built; the fonts are asked of the engine's worker and
// fill in when they arrive. Nothing is written back. GUI thread only.
class DocPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // The engine is not owned and outlives the dialog. `page` is the page whose size is shown;
    // one outside the document shows the first page.
    DocPropertiesDialog(PdfEngine* engine, const DocInfo& info, int page, QWidget* parent = nullptr);
    // Drops the dialog's font request when it is still queued.
    ~DocPropertiesDialog() override;

    // 0 Description, 1 Security, 2 Fonts; any other index leaves the current tab.
    void showTab(int index);

    // The pieces of what the dialog shows, each from the stored value.
    // "—" for a text that is blank once trimmed; any other text exactly as stored.
    static QString blankRule(const QString& text);
    // A PDF date ("D:YYYYMMDDHHmmSS…") as a local date and time in the locale's long format; a
    // text of no more than seven digits after "D:", or one that names no real date, as stored.
    static QString dateText(const QString& stored);
    // 17 reads "1.7"; a version below 1 reads "—".
    static QString versionText(int fileVersion);
    // The "Security method:" row: certificate security, password security with its handler's
    // revision, or none.
    static QString securityMethodText(const DocProperties& props);
    // The size of the page in inches and millimetres; "—" for a document without pages.
    static QString pageSizeText(const QList<QSizeF>& pageSizes, int page);
    // A font's shown name and embedding text ("Embedded subset", "Embedded", "Not embedded").
    static QPair<QString, QString> fontRow(const FontInfo& font);
    // The fonts tab's count line.
    static QString fontStatus(int fonts, int pagesScanned, int pageCount);

    QTabWidget* tabs = nullptr;
    QTreeWidget* fontTree = nullptr;
    QLabel* fontLabel = nullptr;

private:
    PdfEngine* m_engine;
};
