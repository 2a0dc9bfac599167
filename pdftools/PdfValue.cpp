#include "PdfValue.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <QCryptographicHash>

#include <cmath>
#include <exception>
#include <memory>

namespace PdfValue {
namespace {

// Hashes stream data as qpdf produces it, so no stream is held in memory.
class HashPipeline final : public Pipeline
{
public:
    HashPipeline() : Pipeline("value digest", nullptr) {}
    void write(unsigned char const* data, size_t len) override
    {
        m_hash.addData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(len)));
    }
    void finish() override {}
    QByteArray hex() const { return m_hash.result().toHex(); }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

// Whole numbers up to this size are exact in a double.
constexpr double kExactWhole = 9007199254740992.0;   // 2^53

QByteArray streamData(QPDFObjectHandle stream, int depth, Gaps* gaps, std::vector<QPDFObjGen>* references,
                      StreamData mode)
{
    if (mode == StreamData::Decoded) {
        HashPipeline decoded;
        bool attempted = false;
        bool ok = false;
        try {
            ok = stream.pipeStreamData(&decoded, &attempted, 0, qpdf_dl_generalized, true, false);
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok && attempted)
            return decoded.hex();
    }
    // Stored bytes (or data qpdf can't decode, a DCT picture, a damaged stream): the raw bytes and
    // the filters that read them decide.
    QPDFObjectHandle dict = stream.getDict();
    HashPipeline raw;
    bool ok = false;
    bool filtered = false;
    try {
        ok = stream.pipeStreamData(&raw, &filtered, 0, qpdf_dl_none, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok && gaps)
        gaps->unreadableData = true;
    return (ok ? "raw" + raw.hex() : QByteArray("unreadable")) + text(dict.getKey("/Filter"), depth + 1, gaps, references)
           + text(dict.getKey("/DecodeParms"), depth + 1, gaps, references);
}

QByteArray entries(QPDFObjectHandle dict, int depth, Gaps* gaps, std::vector<QPDFObjGen>* references,
                   StreamData streams, bool streamDict)
{
    QByteArray out;
    // In ascending byte order. A reference is not read to see whether it names a null: that would
    // read every object an entry names (the page tree from a page, say), and a reference is the
    // same text on both sides either way.
    for (auto& [key, value] : dict.getDictAsMap()) {
        if (streamDict && (key == "/Length" || key == "/Filter" || key == "/DecodeParms"))
            continue;
        if (!value.isIndirect() && value.isNull())
            continue;
        out += QByteArray::fromStdString(QPDFObjectHandle::newName(key).unparse()) + ' '
               + text(value, depth + 1, gaps, references, streams) + ' ';
    }
    return out;
}

} // namespace

QByteArray numberText(QPDFObjectHandle number)
{
    if (number.isInteger())
        return QByteArray::number(number.getIntValue());
    const double value = number.getNumericValue();
    if (std::isfinite(value) && std::fabs(value) <= kExactWhole && value == std::trunc(value))
        return QByteArray::number(static_cast<long long>(value));
    return QByteArray::number(value, 'g', 17);
}

QByteArray text(QPDFObjectHandle object, int depth, Gaps* gaps, std::vector<QPDFObjGen>* references,
                StreamData streams)
{
    if (!object.isInitialized())
        return "null";
    if (depth > kMaxDepth) {
        if (gaps)
            gaps->tooDeep = true;
        return "...";
    }
    if (depth > 0 && object.isIndirect()) {
        const QPDFObjGen id = object.getObjGen();
        if (references)
            references->push_back(id);
        return QByteArray::number(id.getObj()) + ' ' + QByteArray::number(id.getGen()) + " R";
    }
    if (object.isNumber())
        return numberText(object);
    if (object.isString())
        return '(' + QByteArray::fromStdString(object.getStringValue()).toHex() + ')';
    if (object.isArray()) {
        QByteArray out = "[";
        for (QPDFObjectHandle& item : object.getArrayAsVector())
            out += text(item, depth + 1, gaps, references, streams) + ' ';
        return out + ']';
    }
    if (object.isStream()) {
        return "<<" + entries(object.getDict(), depth, gaps, references, streams, true)
               + ">>stream:" + streamData(object, depth, gaps, references, streams);
    }
    if (object.isDictionary())
        return "<<" + entries(object, depth, gaps, references, streams, false) + ">>";
    // Names (qpdf holds them decoded and writes them in one spelling), booleans, null, operators.
    return QByteArray::fromStdString(object.unparse());
}

bool same(QPDFObjectHandle a, QPDFObjectHandle b)
{
    Gaps gaps;
    if (text(a, 0, &gaps) != text(b, 0, &gaps))
        return false;
    // Below the cut-off depth the texts see nothing: qpdf's own text of both covers what was cut.
    return !gaps.tooDeep || (a.isInitialized() ? a.unparseResolved() : std::string("null"))
                              == (b.isInitialized() ? b.unparseResolved() : std::string("null"));
}

} // namespace PdfValue
