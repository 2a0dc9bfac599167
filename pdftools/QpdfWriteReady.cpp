#include "QpdfWriteReady.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <memory>
#include <string>

namespace QpdfTools {

void readyForWriting(QPDF& pdf)
{
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (trailer.isDictionary() && !trailer.getKey("/Size").isInteger())
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));  // the writer puts in the real one

    // zlib's stream of no data: header, an empty final block, the checksum of nothing.
    static const std::string kEmptyFlate("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    // An encrypted empty stream is stored as at most an AES block and its vector.
    constexpr long long kMostStoredForEmpty = 32;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (!object.isStream())
            continue;
        QPDFObjectHandle dict = object.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (filter.isArray() && filter.getArrayNItems() == 1)
            filter = filter.getArrayItem(0);
        const bool unfiltered = filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0);
        if (!unfiltered && !(filter.isName() && filter.getName() == "/FlateDecode"))
            continue;
        QPDFObjectHandle length = dict.getKey("/Length");
        if (!length.isInteger() || length.getIntValue() > kMostStoredForEmpty)
            continue;
        try {
            // A Flate body of no data (any producer's, or one that holds no bytes at all) is
            // inflated again by a writer that recompresses Flate, and then stored as no bytes.
            const std::shared_ptr<Buffer> data =
                unfiltered ? object.getRawStreamData() : object.getStreamData(qpdf_dl_generalized);
            if (data->getSize() != 0)
                continue;
        } catch (const std::exception&) {
            continue;  // unreadable data is the writer's to report
        }
        object.replaceStreamData(kEmptyFlate, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        // Written as it is: a writer that recompresses Flate would inflate it and deflate nothing
        // into no bytes again.
        object.setFilterOnWrite(false);
    }
}

} // namespace QpdfTools
