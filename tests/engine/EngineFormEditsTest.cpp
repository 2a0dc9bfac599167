#include "EditTestUtil.h"

#include "FixtureSigner.h"
#include "ObjectGraph.h"
#include "Log.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QMap>

#include <gtest/gtest.h>

using namespace EngineTest;
using namespace EditTest;

namespace {

QString lastFormsLogLine()
{
    QFile file(Log::folder(QStringLiteral("logs")) + QStringLiteral("/forms.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed().split('\n').last()) : QString();
}

// Two text fields on one page: "name" (typed "Typed", default "Preset") and "city".
Fixture::Doc twoFields()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Tx /T (name) /V (Typed) /DV (Preset) /Rect [72 600 272 624] /DA (/Helv 12 Tf 0 g) /F 4 >>",
        "<< /Subtype /Widget /FT /Tx /T (city) /V (Oslo) /Rect [72 550 272 574] /DA (/Helv 12 Tf 0 g) /F 4 >>",
    };
    return doc;
}

// The /V of every field of a file, "name=value".
QStringList values(const QString& path)
{
    QStringList out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toUtf8().constData());
    for (QPDFFormFieldObjectHelper field : QPDFAcroFormDocumentHelper(pdf).getFormFields())
        out << QString::fromStdString(field.getFullyQualifiedName() + "=" + field.getValueAsString());
    out.sort();
    return out;
}

class FormEdits : public ::testing::Test {
protected:
    int openDoc(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        const DocInfo info = engine.open(writeFile(dir, name, bytes), {});
        EXPECT_GT(info.id, 0) << info.error.toStdString();
        return info.id;
    }
    QStringList valuesNow(int id) { return values(savedCopy(engine, id, dir, QStringLiteral("seen%1.pdf").arg(++seen))); }

    QTemporaryDir dir;
    PdfEngine engine;
    int seen = 0;
};

TEST_F(FormEdits, ClearAndSetAreUndoableByteEdits)
{
    const int id = openDoc(Fixture::build(twoFields()));
    PdfEngine::EditResult r = engine.clearForm(id);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(r.pages, QList<int>{0});
    EXPECT_EQ(valuesNow(id), (QStringList{"city=", "name=Preset"}));

    r = engine.restoreSnapshot(id, r.snapshot);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(valuesNow(id), (QStringList{"city=Oslo", "name=Typed"}));
    EXPECT_EQ(engine.restoreSnapshot(id, r.snapshot).error, QStringLiteral("The earlier version is gone."));

    r = engine.setFieldValuesQpdf(id, {{"city", "Bergen"}, {"nobody", "x"}});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    EXPECT_EQ(valuesNow(id), (QStringList{"city=Bergen", "name=Typed"}));
}

TEST_F(FormEdits, NothingToDoIsSaidWithTheVerb)
{
    const int id = openDoc(Fixture::build(Fixture::numberedPages(1)));
    Log::write(QStringLiteral("forms.log"), QStringLiteral("marker"));
    const QString before = lastFormsLogLine();
    const struct {
        const char* name;
        std::function<PdfEngine::EditResult()> run;
        const char* error;
    } cases[] = {
        {"clear", [&] { return engine.clearForm(id); }, "There was nothing to clear."},
        {"set", [&] { return engine.setFieldValuesQpdf(id, {{"a", "1"}}); }, "There was nothing to set the fields."},
        {"flatten", [&] { return engine.flattenForm(id, QStringLiteral("Fill & Sign")); }, "There was nothing to flatten."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfEngine::EditResult r = c.run();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QString::fromLatin1(c.error));
        EXPECT_EQ(r.snapshot, 0);
    }
    EXPECT_EQ(lastFormsLogLine(), before) << "the tools said nothing, so nothing is logged";
    EXPECT_EQ(engine.clearForm(9999).error, QString()) << "an id that is not open";
}

TEST_F(FormEdits, SignedDocumentsAreNotFlattened)
{
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Quillmar Tester"));
    QString error;
    const QByteArray signedBytes = Fixture::sign(Fixture::build(twoFields()), key, &error);
    ASSERT_FALSE(signedBytes.isEmpty()) << error.toStdString();
    const int id = openDoc(signedBytes, QStringLiteral("signed.pdf"));
    EXPECT_EQ(engine.signatureCount(id), 1);

    Log::write(QStringLiteral("forms.log"), QStringLiteral("marker"));
    const QString logBefore = lastFormsLogLine();
    const QString pathBefore = savedCopy(engine, id, dir, QStringLiteral("before.pdf"));
    const PdfEngine::EditResult r = engine.flattenForm(id, QStringLiteral("Fill & Sign"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("This document is signed. Flattening it would break the signatures."));
    EXPECT_EQ(r.snapshot, 0);
    EXPECT_EQ(r.info.id, 0);
    EXPECT_TRUE(r.pages.isEmpty());
    EXPECT_EQ(lastFormsLogLine(), logBefore);
    // The document is the one that was opened: same widgets, fields and values.
    const QString pathAfter = savedCopy(engine, id, dir, QStringLiteral("after.pdf"));
    EXPECT_EQ(marks(pathAfter).annotsPerPage, marks(pathBefore).annotsPerPage);
    EXPECT_EQ(marks(pathAfter).fields, marks(pathBefore).fields);
    EXPECT_EQ(values(pathAfter), values(pathBefore));
    EXPECT_EQ(engine.snapshotNow(id), 1) << "no snapshot was taken";

    // Clearing a signed document is still allowed; its signature field stays as it was.
    EXPECT_TRUE(engine.clearForm(id).ok);
    EXPECT_EQ(engine.signatureCount(id), 1);
}

TEST_F(FormEdits, AnUnsignedSignatureFieldIsFlattenedLikeAnyWidget)
{
    Fixture::Doc doc = twoFields();
    doc.streams = {{"/Type /XObject /Subtype /Form /BBox [0 0 200 40]", "0 0 1 RG 2 w 1 1 198 38 re S\n"}};
    doc.pages[0].annots.append("<< /Subtype /Widget /FT /Sig /T (sign) /Rect [72 400 272 440] /F 4 /AP << /N {{stream:0}} >> >>");
    const int id = openDoc(Fixture::build(doc));
    EXPECT_EQ(engine.signatureCount(id), 1) << "an empty signature field counts too";

    const PdfEngine::EditResult r = engine.flattenForm(id, QStringLiteral("Fill & Sign"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.snapshot, 0);
    const QString path = savedCopy(engine, id, dir, QStringLiteral("flat.pdf"));
    QString report;
    EXPECT_TRUE(Witness::qpdfCheck(path, &report)) << report.toStdString();
    EXPECT_EQ(marks(path).annotsPerPage, QStringList{QString()}) << "every widget became page content";
    EXPECT_TRUE(marks(path).fields.isEmpty());
    EXPECT_EQ(engine.signatureCount(id), 0);
    // The box the signature widget drew is now part of the page: blue pixels where it stood.
    const Witness::Run run = Witness::run(QStringLiteral("pdftoppm"),
                                          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                                           QStringLiteral("-singlefile"), path, dir.filePath(QStringLiteral("flat"))});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QImage page(dir.filePath(QStringLiteral("flat.png")));
    ASSERT_FALSE(page.isNull());
    const QRgb edge = page.pixel(73, 792 - 420);   // the left edge of the box, halfway up
    EXPECT_LT(qRed(edge), 80);
    EXPECT_GT(qBlue(edge), 170);
}

TEST_F(FormEdits, SignatureCountOfDocumentsThatAreNotOpen)
{
    const int id = openDoc(Fixture::build(Fixture::numberedPages(1)));
    EXPECT_EQ(engine.signatureCount(id), 0);
    engine.close(id);
    EXPECT_TRUE(waitFor([&] { return engine.info(id).id == 0; }));
    EXPECT_EQ(engine.signatureCount(id), 0);
    EXPECT_EQ(engine.signatureCount(9999), 0);
}

} // namespace

namespace {

// A form that asks viewers to draw its fields (/NeedAppearances true), with the appearances its
// producer drew: a bordered text field, a list box showing its items, an editable drop-down.
Fixture::Doc viewerDrawnForm()
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    doc.formExtra = "/NeedAppearances true /DA (/Helv 0 Tf 0 g)";
    doc.streams = {
        {"/Type /XObject /Subtype /Form /BBox [0 0 200 24]", "0 0 1 RG 1 w 0.5 0.5 199 23 re S BT /Helv 12 Tf 2 6 Td (Typed) Tj ET"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 200 48]", "0 0 1 RG 0.5 0.5 199 47 re S BT /Helv 12 Tf 2 30 Td (Apple) Tj 0 -18 Td (Banana) Tj ET"},
        {"/Type /XObject /Subtype /Form /BBox [0 0 200 24]", "0 0 1 RG 0.5 0.5 199 23 re S BT /Helv 12 Tf 2 6 Td (Oslo) Tj ET"},
    };
    doc.pages[0].annots = {
        "<< /Subtype /Widget /FT /Tx /T (name) /V (Typed) /Rect [72 600 272 624] /DA (/Helv 12 Tf 0 g) /F 4 "
        "/MK << /BC [0 0 1] >> /AP << /N {{stream:0}} >> >>",
        "<< /Subtype /Widget /FT /Ch /T (fruit) /Opt [[(A) (Apple)] [(B) (Banana)]] /V (B) /Rect [72 500 272 548] "
        "/DA (/Helv 12 Tf 0 g) /F 4 /MK << /BC [0 0 1] >> /AP << /N {{stream:1}} >> >>",
        "<< /Subtype /Widget /FT /Ch /Ff 393216 /T (city) /Opt [(Oslo) (Bergen)] /V (Oslo) /Rect [72 450 272 474] "
        "/DA (/Helv 12 Tf 0 g) /F 4 /MK << /BC [0 0 1] >> /AP << /N {{stream:2}} >> >>",
    };
    return doc;
}

// The normal appearance stream of each field's widget in a file, by field name.
QMap<QString, QByteArray> appearances(const QString& path)
{
    QMap<QString, QByteArray> out;
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toUtf8().constData());
    for (QPDFFormFieldObjectHelper field : QPDFAcroFormDocumentHelper(pdf).getFormFields()) {
        QPDFObjectHandle n = field.getObjectHandle().getKey("/AP").getKey("/N");
        QByteArray data;
        if (n.isStream()) {
            const std::shared_ptr<Buffer> b = n.getStreamData(qpdf_dl_generalized);
            data = QByteArray(reinterpret_cast<const char*>(b->getBuffer()), qsizetype(b->getSize()));
        }
        out.insert(QString::fromStdString(field.getFullyQualifiedName()), data);
    }
    return out;
}

// Whether the file's appearance of the field whose widget spans `rect` (page space of a letter
// page) draws a blue border: its left and right edges, halfway up, as MuPDF renders the file.
// (Poppler draws fields of such a form its own way, whatever their appearances.)
bool drawsBlueBorder(const QString& path, const QRectF& rect)
{
    QTemporaryDir out;
    const QString png = out.filePath(QStringLiteral("page.png"));
    QProcess p;
    p.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                       QStringLiteral("72"), QStringLiteral("-o"), png, path, QStringLiteral("1")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    const QImage image(png);
    const int y = int(792 - rect.center().y());
    auto blueNear = [&](int x) {
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor c = image.pixelColor(x + dx, y);
            if (c.blue() > 150 && c.red() < 100 && c.green() < 100)
                return true;
        }
        return false;
    };
    return !image.isNull() && blueNear(int(rect.left())) && blueNear(int(rect.right()));
}

// What `mutool draw -F txt` reads on the file's first page.
QString mutoolText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                       QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("-"), path, QStringLiteral("1")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Setting and clearing values on a form whose viewers draw its fields leaves the fields that kept
// their values as their producer drew them; the changed ones are drawn as filling them in draws
// them: with their borders, a list box with its items.
TEST_F(FormEdits, AFormViewersDrawKeepsTheAppearancesOfUnchangedFields)
{
    const QByteArray bytes = Fixture::build(viewerDrawnForm());
    const QMap<QString, QByteArray> before = appearances(writeFile(dir, QStringLiteral("form.pdf"), bytes));
    const int id = openDoc(bytes, QStringLiteral("opened.pdf"));
    ASSERT_TRUE(engine.setFieldValuesQpdf(id, {{"city", "Atlantis"}}).ok);
    const QString path = savedCopy(engine, id, dir, QStringLiteral("set.pdf"));
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
    EXPECT_EQ(values(path), (QStringList{"city=Atlantis", "fruit=B", "name=Typed"}));
    QMap<QString, QByteArray> after = appearances(path);
    EXPECT_EQ(after.value("name"), before.value("name"));
    EXPECT_EQ(after.value("fruit"), before.value("fruit"));
    EXPECT_FALSE(after.value("city").contains("Oslo")) << after.value("city").toStdString();
    EXPECT_TRUE(after.value("city").contains("Atlantis")) << after.value("city").toStdString();
    EXPECT_TRUE(mutoolText(path).contains(QStringLiteral("Atlantis")));
    EXPECT_TRUE(drawsBlueBorder(path, QRectF(72, 450, 200, 24)));

    ASSERT_TRUE(engine.clearForm(id).ok);
    const QString cleared = savedCopy(engine, id, dir, QStringLiteral("cleared.pdf"));
    EXPECT_TRUE(Witness::readsCleanly(cleared, &report)) << report.toStdString();
    after = appearances(cleared);
    EXPECT_EQ(after.value("name").contains("Typed"), false);
    for (const QString& field : {QStringLiteral("name"), QStringLiteral("fruit"), QStringLiteral("city")})
        EXPECT_FALSE(after.value(field).isEmpty()) << field.toStdString();
    // The list box lists its items, not its export codes.
    const QString shown = mutoolText(cleared);
    EXPECT_TRUE(shown.contains(QStringLiteral("Apple")) && shown.contains(QStringLiteral("Banana"))) << shown.toStdString();
    EXPECT_TRUE(drawsBlueBorder(cleared, QRectF(72, 600, 200, 24)));
    EXPECT_TRUE(drawsBlueBorder(cleared, QRectF(72, 500, 200, 48)));
}

// A form LibreOffice wrote (tests/fixtures/lo-form.fodt: a text field, a list box, an editable
// drop-down; viewers asked to draw the fields): a value typed into the drop-down and an item
// chosen in the list box are drawn as filling them in draws them, the other fields keep the
// appearances LibreOffice drew.
TEST_F(FormEdits, AnOfficeFormsChangedFieldsAreDrawnAsFillingDrawsThem)
{
    QFile original(QStringLiteral(QM_FIXTURE_DIR "/lo-form.pdf"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    const QMap<QString, QByteArray> before = appearances(writeFile(dir, QStringLiteral("lo-form.pdf"), bytes));
    const int id = openDoc(bytes, QStringLiteral("opened.pdf"));
    ASSERT_TRUE(engine.setFieldValuesQpdf(id, {{"city", "Atlantis"}}).ok);
    const QString typed = savedCopy(engine, id, dir, QStringLiteral("typed.pdf"));
    QString report;
    EXPECT_TRUE(Witness::readsCleanly(typed, &report)) << report.toStdString();
    QMap<QString, QByteArray> after = appearances(typed);
    EXPECT_TRUE(after.value("city").contains("Atlantis")) << after.value("city").toStdString();
    EXPECT_EQ(after.value("name"), before.value("name"));
    EXPECT_EQ(after.value("fruit"), before.value("fruit"));
    EXPECT_TRUE(mutoolText(typed).contains(QStringLiteral("Atlantis")));

    ASSERT_TRUE(engine.setFieldValuesQpdf(id, {{"fruit", "Apple"}}).ok);
    const QString chosen = savedCopy(engine, id, dir, QStringLiteral("chosen.pdf"));
    EXPECT_TRUE(Witness::readsCleanly(chosen, &report)) << report.toStdString();
    EXPECT_EQ(values(chosen), (QStringList{"city=Atlantis", "fruit=Apple", "name=Typed"}));
    after = appearances(chosen);
    EXPECT_EQ(after.value("name"), before.value("name"));
    EXPECT_NE(after.value("fruit"), before.value("fruit"));
    // The list box lists its items.
    const QString shown = mutoolText(chosen);
    EXPECT_TRUE(shown.contains(QStringLiteral("Apple")) && shown.contains(QStringLiteral("Banana"))) << shown.toStdString();
}

// pdflatex's hyperref writes the on state of a check box as an empty dictionary, not a drawing
// (tests/fixtures/hyperref-checkbox.tex).
// Ticked, by a click or by name, the box shows a tick drawn as the program draws its own check
// boxes: in Quillmar's view and in the saved file, which every reader takes without a remark. The
// edit leaves every object of the file that it did not change as it was.
TEST_F(FormEdits, AHyperrefCheckBoxTickedShowsATick)
{
    // tests/fixtures/hyperref-checkbox.tex, as pdflatex wrote it.
    const QString box = dir.filePath(QStringLiteral("checkbox.pdf"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QM_FIXTURE_DIR "/hyperref-checkbox.pdf"), box));
    QRectF rect;   // the widget, in pixels of the page drawn at twice its size
    {
        QPDF pdf;
        pdf.processFile(box.toUtf8().constData());
        QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
        QPDFObjectHandle widget = page.getKey("/Annots").getArrayItem(0);
        ASSERT_TRUE(widget.getKey("/AP").getKey("/N").getKey("/Yes").isDictionary());
        const auto r = widget.getKey("/Rect").getArrayAsRectangle();
        const double height = page.getKey("/MediaBox").getArrayAsRectangle().ury;
        rect = QRectF(QPointF(2 * r.llx, 2 * (height - r.ury)), QPointF(2 * r.urx, 2 * (height - r.lly)));
    }
    for (const bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "by name" : "clicked");
        const int id = engine.open(box, {}).id;
        ASSERT_GT(id, 0);
        const PdfEngine::EditResult ticked =
            byName ? engine.setFieldValuesQpdf(id, {{QStringLiteral("agree"), QStringLiteral("Yes")}}) : engine.setFieldChecked(id, 0, 0, true);
        ASSERT_TRUE(ticked.ok) << ticked.error.toStdString();
        const QImage shown = engine.renderForPrint(id, 0, 2.0, true, false, true, false).convertToFormat(QImage::Format_RGB32);
        int dark = 0;
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y) {
            for (int x = int(rect.left()); x < int(rect.right()); ++x)
                dark += qGray(shown.pixel(x, y)) < 100 ? 1 : 0;
        }
        EXPECT_GT(dark, 20) << "no tick in the box";
        const QString saved = savedCopy(engine, id, dir, QStringLiteral("ticked%1.pdf").arg(byName));
        QString report;
        EXPECT_TRUE(Witness::readsCleanly(saved, &report)) << report.toStdString();
        QPDF pdf;
        pdf.processFile(saved.toUtf8().constData());
        QPDFObjectHandle widget = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Annots").getArrayItem(0);
        EXPECT_EQ(widget.getKey("/AS").unparse(), "/Yes");
        EXPECT_TRUE(widget.getKey("/AP").getKey("/N").getKey("/Yes").isStream());
        if (!byName) {
            // (Setting a field by name writes the whole file anew, with new object numbers.)
            const Fixture::GraphChange change = Fixture::graphChange(box, saved);
            EXPECT_TRUE(change.unreachable.isEmpty()) << change.unreachable.join(QLatin1Char(',')).toStdString();
        }
        engine.close(id);
    }
}
