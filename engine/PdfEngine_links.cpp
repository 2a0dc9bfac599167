#include "PdfEngine.h"
#include "PdfEngine_p.h"

#include <memory>

namespace {

// "add the header", "remove the bates", ...
QString markVerb(const char* action, PageMarks::Kind kind)
{
    return QStringLiteral("%1 the %2").arg(QLatin1String(action), PageMarks::kindName(kind).toLower());
}

} // namespace

PdfEngine::EditResult PdfEngine::applyPageMarks(int docId, const PageMarks::Options& options, const QString& fileName,
                                                PageMarks::Result* result)
{
    // Written on the worker during the round trip, read here once it has returned.
    auto shared = std::make_shared<PageMarks::Result>();
    EditResult edit = transformForm(docId, markVerb("add", options.kind),
                                    [options, fileName, shared](const QByteArray& bytes, const QByteArray& password,
                                                                QString* error) {
                                        *shared = PageMarks::apply(bytes, password, options, fileName);
                                        if (shared->pdf.isEmpty())
                                            *error = shared->error;
                                        return shared->pdf;
                                    });
    // The stamping's own words say more than the round trip's general ones.
    if (!edit.ok && !shared->error.isEmpty())
        edit.error = shared->error;
    shared->pdf.clear();
    if (result)
        *result = *shared;
    return edit;
}

PdfEngine::EditResult PdfEngine::removePageMarks(int docId, PageMarks::Kind kind)
{
    return transformForm(docId, markVerb("remove", kind),
                         [kind](const QByteArray& bytes, const QByteArray& password, QString* error) {
                             return PageMarks::remove(bytes, password, kind, error);
                         });
}

QList<PageMarks::Kind> PdfEngine::pageMarkKinds(int docId)
{
    return call<QList<PageMarks::Kind>>([this, docId] {
        OpenDoc* doc = findDoc(docId);
        const QByteArray bytes = doc ? currentBytes(doc, nullptr) : QByteArray();
        return bytes.isEmpty() ? QList<PageMarks::Kind>() : PageMarks::present(bytes, doc->password);
    });
}

bool PdfEngine::pageMarkOptions(int docId, PageMarks::Kind kind, PageMarks::Options* options)
{
    return call<bool>([this, docId, kind, options] {
        OpenDoc* doc = findDoc(docId);
        const QByteArray bytes = doc ? currentBytes(doc, nullptr) : QByteArray();
        return !bytes.isEmpty() && PageMarks::read(bytes, doc->password, kind, options);
    });
}
