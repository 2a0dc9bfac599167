#include "MarksExercise.h"

#include "PageMarks.h"
#include "PageMarks_p.h"
#include "QpdfTools_p.h"

#include <QJsonDocument>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "page-mark exercise: %s\n", what);
        std::abort();
    }
}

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
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    const PageMarks::Options first = PageMarks::Options::fromJson(json.object());
    const PageMarks::Options second = PageMarks::Options::fromJson(first.toJson());
    require(second == asWritten(first), "settings changed in a round trip");
    for (int pages : {0, 10, 1000000}) {
        bool ok = false;
        const QList<int> chosen = PageMarks::parsePages(first.pages, first.subset, pages, &ok);
        require(chosen.size() <= pages && (!ok || !chosen.isEmpty()), "page choice out of range");
        for (qsizetype i = 1; i < chosen.size(); ++i)
            require(chosen[i - 1] < chosen[i], "page choice not ascending");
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
        mark.getDict().replaceKey(PageMarks::kSettingsKey, QPDFObjectHandle::newString(settings));
        page.replaceKey("/Contents", QPDFObjectHandle::newArray({own, mark}));
        pages.addPage(QPDFPageObjectHelper(page), false);
    }
    return QpdfTools::writeToBytes(pdf);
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
        require(PageMarks::read(pdf, QByteArray(), kind, &o, &unreadable) == carried, "read found the wrong kinds");
        require(!carried || o.kind == kind, "read back another kind");
        QString error;
        const QByteArray rest = PageMarks::remove(pdf, QByteArray(), kind, &error);
        require(rest.isEmpty() != carried && error.isEmpty(), "remove failed");
        if (carried)
            require(PageMarks::present(rest, QByteArray()).size() == 1, "remove took the wrong marks");
    }
}

} // namespace

void exercisePageMarks(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    exerciseJson(bytes);
    exerciseStored(bytes);
}
