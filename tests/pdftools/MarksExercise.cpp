/*
 * Feeds one byte string to the page-mark code, first as JSON settings and then as settings stored
 * inside a PDF, and aborts at the first broken property. Arbitrary bytes have no known right
 * answer, so the checks are relations that must hold for any input: a round trip agrees with
 * itself, page lists ascend, and what is found, read and removed matches the marks put in. The
 * steps share no state and hand each other plain byte arrays.
 */
#include "MarksExercise.h"

#include "PageMarks.h"
#include "PageMarks_p.h"
#include "QpdfTools_p.h"

#include <QJsonDocument>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Calls abort itself instead of using assert, so the checks stay active when NDEBUG is defined.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "page-mark exercise: %s\n", what);
        std::abort();
    }
}

// Takes every object of a content stream and keeps nothing: parsing is the check.
class Parsed : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}
};

// What a record becomes once written: the colour of an invalid colour is written as black.
PageMarks::Options asWritten(PageMarks::Options o)
{
    for (QColor* c : {&o.color, &o.fill}) {
        if (!c->isValid())
            *c = QColor(0, 0, 0);
    }
    return o;
}

void exerciseJson(const QByteArray& bytes)
{
    // Bytes that are not JSON give a null document and so an empty object, which means the checks
    // below then run on the default record.
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    const PageMarks::Options first = PageMarks::Options::fromJson(json.object());
    const PageMarks::Options second = PageMarks::Options::fromJson(first.toJson());
    const PageMarks::Options written = asWritten(first);
    // The fields are compared besides the JSON because the JSON can hide a difference: a
    // batesStart of 2^53 + 1 is written as 2^53, and an invalid colour is written like black.
    require(second.toJson() == written.toJson() && second.batesStart == written.batesStart
                && second.color == written.color && second.fill == written.fill,
            "settings changed in a round trip");
    for (int pages : {0, 10, 1000000}) {
        bool ok = false;
        const QList<int> chosen = PageMarks::parsePages(first.pages, first.subset, pages, &ok);
        // Success demands at least one page, but a failure may still return some: "2,x" on 10
        // pages gives index 1 with ok false.
        require(chosen.size() <= pages && (!ok || !chosen.isEmpty()), "page choice out of range");
        // Looking at the two ends bounds the whole list only together with the order check that
        // follows.
        require(chosen.isEmpty() || (chosen.front() >= 0 && chosen.back() < pages), "page choice out of range");
        require(std::is_sorted(chosen.cbegin(), chosen.cend())
                    && std::adjacent_find(chosen.cbegin(), chosen.cend()) == chosen.cend(),
                "page choice not ascending");
        PageMarks::parsePages(QString::fromUtf8(bytes), 0, pages, nullptr);
    }
    PageMarks::batesText(first, first.batesStart);
}

// Two pages, each with its own content and a mark of a different kind carrying `settings`.
QByteArray markedDocument(const std::string& settings)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    const PageMarks::Kind kinds[] = {PageMarks::Watermark, PageMarks::Bates};
    for (int i = 0; i < 2; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
        QPDFObjectHandle own = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "q 0.5 g 10 10 50 50 re f Q\n"));
        QPDFObjectHandle mark = PageMarks::newMarkStream(pdf, kinds[i], i == 0, QString(), "q\nQ\n");
        // The raw bytes replace the settings afterwards because a QString cannot carry arbitrary
        // bytes unchanged.
        mark.getDict().replaceKey(PageMarks::kSettingsKey, QPDFObjectHandle::newString(settings));
        page.replaceKey("/Contents", QPDFObjectHandle::newArray({own, mark}));
        pages.addPage(QPDFPageObjectHelper(page), false);
    }
    return QpdfTools::writeToBytes(pdf);
}

// Stamps the settings onto the document; whatever comes out must open and its pages' content parse.
void exerciseStamp(const QByteArray& pdf, const QByteArray& bytes)
{
    PageMarks::Options o = PageMarks::Options::fromJson(QJsonDocument::fromJson(bytes).object());
    o.useImage = false; // no reading of files named by the input
    const PageMarks::Result result = PageMarks::apply(pdf, QByteArray(), o, QStringLiteral("fuzz.pdf"));
    require(result.pdf.isEmpty() != result.error.isEmpty(), "a stamping without bytes or reason");
    if (result.pdf.isEmpty())
        return;
    QPDF stamped;
    QpdfTools::loadBytes(stamped, result.pdf, QByteArray());
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(stamped).getAllPages()) {
        Parsed parsed;
        page.parseContents(&parsed);
    }
    // Asked only after the loop, since a page's content is tokenized when parseContents runs and
    // damage found there may surface as a warning instead of an exception.
    require(!stamped.anyWarnings(), "stamped content does not parse");
    require(PageMarks::present(result.pdf, QByteArray()).contains(o.kind), "stamped mark not found");
}

void exerciseStored(const QByteArray& bytes)
{
    const QByteArray pdf = markedDocument(bytes.toStdString());
    require(!pdf.isEmpty(), "fixture not written");
    require(PageMarks::present(pdf, QByteArray()).size() == 2, "marks not found");
    for (PageMarks::Kind kind : {PageMarks::HeaderFooter, PageMarks::Watermark, PageMarks::Background, PageMarks::Bates}) {
        const bool carried = kind == PageMarks::Watermark || kind == PageMarks::Bates;
        PageMarks::Options o;
        bool unreadable = false;
        // A mark has to be found whatever its settings hold, so `unreadable` is received but not
        // checked. The kind must be the one asked for, even if the stored JSON names another.
        require(PageMarks::read(pdf, QByteArray(), kind, &o, &unreadable) == carried, "read found the wrong kinds");
        require(!carried || o.kind == kind, "read back another kind");
        QString error;
        const QByteArray rest = PageMarks::remove(pdf, QByteArray(), kind, &error);
        // Removing a kind the document lacks is no error: it gives empty bytes and an empty
        // message.
        require(rest.isEmpty() != carried && error.isEmpty(), "remove failed");
        if (carried)
            require(PageMarks::present(rest, QByteArray()).size() == 1, "remove took the wrong marks");
    }
    exerciseStamp(pdf, bytes);
}

} // namespace

void exercisePageMarks(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    exerciseJson(bytes);
    exerciseStored(bytes);
}
