#pragma once

#include "OfficeExport.h"

#include <QHash>
#include <QString>

#include <functional>

// The Word writer: every page becomes a section of its own size and margins. Its text flows as
// paragraphs placed by spacing and indents, side-by-side lines join into one paragraph with tab
// stops and pictures stand inline; a page whose text would not fit that way becomes text frames
// at their own places over the page picture. Picture parts go into the package as pages are
// added; the document, styles and relationships are written by finish.
class DocxWriter : public OfficeExport::Writer {
public:
    explicit DocxWriter(bool pictureBehindText);

    bool open(const QString& path, const QString& title) override;
    bool addPage(const OfficeExport::Page& page) override;
    bool finish() override;

    // A picture part written into the package; number, name and relationship id are empty when
    // the write failed (the number is used up all the same).
    struct PicturePart {
        int number = 0;
        QString name;        // "image3.png"
        QString relId;       // "rIdImg3"
        bool ok = false;
    };
    // `ext` is "png" or "jpeg"; JPEG bytes are stored as they are, PNG ones deflated.
    PicturePart writePicture(const QByteArray& bytes, const QString& ext);

    // The page's text-free picture anchored behind the text, full page size; empty when the
    // picture part couldn't be written.
    QString backgroundParagraph(const OfficeExport::Page& page);

    // The run properties of a block's runs; *halfPoints (may be null) receives the size written.
    QString runProperties(const TextBlock& block, int* halfPoints = nullptr);

    // The height of a line of the family at `size` points: at least 1.17 × size. The font's own
    // spacing is measured once per family and style for the life of the process.
    static double lineHeightFor(const QString& family, bool bold, bool italic, double size);
    // lineHeightFor over a given cache and measure: `measure` (family, bold, italic) gives the
    // line spacing of a font at 100 pixels and is called on a cache miss only.
    static double lineHeightFrom(const QString& family, bool bold, bool italic, double size,
                                 QHash<QString, double>& cache,
                                 const std::function<double(const QString&, bool, bool)>& measure);

    // An inline picture paragraph: spacing before and indent in twips, extent in EMU.
    static QString inlinePictureParagraph(qint64 before, qint64 indent, qint64 cx, qint64 cy,
                                          const PicturePart& part);

    QString body;            // the pages' WordprocessingML so far, as it goes inside w:body
    QString relationships;   // the image relationships of the document part, in writing order
    QString pendingSection;  // the w:sectPr of the last page added
    int pictureCount = 0;    // picture numbers handed out so far
    bool pictureBehindText = false;
};
