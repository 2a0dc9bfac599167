// Signed and certified contracts changed by incremental updates that keep every signed byte: the
// signature still verifies, the page shows something the signer did not sign, and the verdict on
// the changes must say so. What the page shows is read with the program's own renderer and with
// mutool.

#include "PdfSigner.h"

#include "FixtureSigner.h"
#include "SignerTestUtil.h"
#include "TamperFixtures.h"
#include "Witness.h"
#include "fpdf.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using Tamper = std::function<QByteArray(const QByteArray& signedPdf, QString* error)>;

// Comparing this string with EXPECT_EQ pins down the number and order of the sentences as well as
// their words: two changes read "first | second", and an empty list gives an empty string.
std::string said(const QStringList& changes)
{
    return changes.join(QStringLiteral(" | ")).toStdString();
}

PdfSigner::Request contractSignature(int certifyLevel)
{
    return newFieldRequest(QRectF(400, 40, 150, 40), QStringLiteral("Contract Signer"), certifyLevel);
}

// The text of every page as the program's renderer extracts it.
QString rendererText(const QByteArray& pdf)
{
    // FPDF_InitLibrary has to run before the other FPDF calls; the static makes that happen once
    // per process, on the first call of this function.
    static const bool started = [] {
        FPDF_InitLibrary();
        return true;
    }();
    Q_UNUSED(started);
    // PDFium reads from this buffer for as long as the document is open, so pdf has to stay alive
    // and unchanged until FPDF_CloseDocument.
    FPDF_DOCUMENT doc = FPDF_LoadMemDocument64(pdf.constData(), size_t(pdf.size()), nullptr);
    if (!doc)
        return {};
    QString text;
    for (int i = 0; i < FPDF_GetPageCount(doc); ++i) {
        FPDF_PAGE page = FPDF_LoadPage(doc, i);
        if (!page)
            continue;
        FPDF_TEXTPAGE chars = FPDFText_LoadPage(page);
        // If the text page couldn't be loaded, chars is null and the loop ends before its first
        // step; the page adds no text but is still closed below.
        for (int c = 0; chars && c < FPDFText_CountChars(chars); ++c) {
            const char32_t u = FPDFText_GetUnicode(chars, c);
            text += QString::fromUcs4(&u, 1);
        }
        // Handles are released from the inside out, the text page before its page and the page
        // before the document, because each depends on the next.
        if (chars)
            FPDFText_ClosePage(chars);
        FPDF_ClosePage(page);
    }
    FPDF_CloseDocument(doc);
    return text;
}

// The text mutool draws of every page, annotations included.
QString mutoolText(const QTemporaryDir& dir, const QByteArray& pdf)
{
    const QString path = writeFile(dir, QStringLiteral("shown.pdf"), pdf);
    // "-o -" sends the text to standard output, where the returned output field picks it up, and
    // -q keeps progress messages from mixing with it.
    return Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                                   QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("-"), path})
        .output;
}

const SignatureInfo* record(const QList<SignatureInfo>& list, const QString& field)
{
    // The result points into list, so the caller has to keep the list in a variable for as long as
    // it uses the record. With repeated field names the first record wins; with no match the
    // result is null.
    const auto at = std::find_if(list.cbegin(), list.cend(), [&](const SignatureInfo& i) { return i.field == field; });
    return at == list.cend() ? nullptr : &*at;
}

// The signature of `info` checked against the bytes it names, as validation checks it.
bool verifies(const QByteArray& pdf, const SignatureInfo& info)
{
    if (info.signedEnd <= 0 || info.contents.isEmpty())
        return false;
    // The range holds two pairs of offset and length, and the gap between them is the signature's
    // own placeholder. With [0 100 300 50], bytes 0 to 99 and 300 to 349 are checked and the 200
    // between are left out. Four entries are needed here, which is why records without a signed
    // end or contents return earlier.
    const QList<qint64>& b = info.byteRange;
    return WinCrypto::verify(info.contents, {pdf.mid(b[0], b[1]), pdf.mid(b[2], b[3])}).signatureValid;
}

// The picture mutool draws of every page (annotations included), as PNM bytes.
QByteArray mutoolPicture(const QTemporaryDir& dir, const QByteArray& pdf)
{
    const QString path = writeFile(dir, QStringLiteral("drawn.pdf"), pdf);
    const QString picture = dir.filePath(QStringLiteral("drawn.pnm"));
    // A picture left by an earlier call would otherwise be read again if mutool failed to draw,
    // and a changed document would seem to look the same.
    QFile::remove(picture);
    Witness::run(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                            QStringLiteral("50"), QStringLiteral("-o"), picture, path});
    return readFile(picture);
}

const Fixture::SigningKey& fixtureKey()
{
    // Made on first use and then shared, so the signatures, document timestamps and validation
    // data that the tests build with it all come from one signer.
    static const Fixture::SigningKey key = Fixture::makeSigningKey(QStringLiteral("Lock Fixture Signer"));
    return key;
}

// Paints a white box of 330 by 28 units and then black text on it. The size matches the comment's
// /Rect [70 712 400 740], since 400 - 70 = 330 and 740 - 712 = 28, so the signed amount beneath is
// hidden completely.
const QByteArray kOpaqueAmount = "1 g 0 0 330 28 re f 0 g BT /Helv 18 Tf 2 8 Td (Contract amount: 900 EUR) Tj ET";

} // namespace

// Each update makes the page show what the signer did not sign, outside what the certification
// allows; the signature itself still verifies. The verdict is never "allowed".
TEST(TamperedSignedDocument, WhatThePageShowsIsNeverAllowed)
{
    const struct Case {
        const char* name;
        Tamper tamper;
        // Level 2 permits filling in forms and signing, level 3 comments as well. The comment rows
        // use only 3, so that the refusal must come from the opaque look and not from comments
        // being forbidden. Rows about links and actions leave out 0, where such changes are
        // allowed.
        std::vector<int> levels;   // certification levels tried; 0 signs without certifying
        const char* shown;         // what the renderers show afterwards
        bool rendererToo;          // the renderer's text layer holds it (page content, not an annotation)
        // Matched as a prefix, so a row may stop before a part that varies, as "The changes
        // couldn't be read (" does before the reason.
        const char* sentence;      // a sentence the first signature's changes hold
    } cases[] = {
        {"the content written again under generation 1", Fixture::redrawnUnderNewGeneration, {0, 3, 2}, "900 EUR", true,
         "Objects were written again under another generation number, which readers resolve differently: what is "
         "shown can't be compared."},
        {"an update whose trailer says /Prev 0", Fixture::updateWithoutPrevious, {0, 2}, "900 EUR", true,
         "The changes couldn't be read ("},
        {"a new field holding the certifier's signature, painted over the amount",
         [](const QByteArray& pdf, QString* error) {
             // The new field takes over the signature of Signature1, so its contents are genuine
             // although nobody signed through this field. The verdict has to come from what its
             // widget paints on the page.
             return Fixture::reusedSignatureField(pdf, QStringLiteral("Signature1"), error);
         },
         {3, 2}, "900 EUR", false, "The look of the form field \"Approval\" on page 1 was changed."},
        {"a field filled in whose widget moved over the amount",
         [](const QByteArray& pdf, QString* error) { return Fixture::filledField(pdf, true, error); }, {3, 2}, "900 EUR",
         false, "The look of the form field \"payee\" on page 1 was changed."},
        {"a highlight whose appearance is an opaque box with other words",
         [](const QByteArray& pdf, QString* error) { return Fixture::commentOverAmount(pdf, "Highlight", kOpaqueAmount, error); },
         {3}, "900 EUR", false, "A comment that can cover the page's content (free text, a stamp, a box or another shape) was added or changed."},
        {"an underline whose appearance is an opaque box with other words",
         [](const QByteArray& pdf, QString* error) { return Fixture::commentOverAmount(pdf, "Underline", kOpaqueAmount, error); },
         {3}, "900 EUR", false, "A comment that can cover the page's content (free text, a stamp, a box or another shape) was added or changed."},
        {"a note whose appearance is an opaque box with other words",
         [](const QByteArray& pdf, QString* error) { return Fixture::commentOverAmount(pdf, "Text", kOpaqueAmount, error); },
         {3}, "900 EUR", false, "A comment that can cover the page's content (free text, a stamp, a box or another shape) was added or changed."},
        {"a highlight that only blanks the amount out",
         [](const QByteArray& pdf, QString* error) {
             // The same white box as kOpaqueAmount but without words. No new text appears that
             // could be searched for, so shown is null and the row rests on the verdict alone.
             return Fixture::commentOverAmount(pdf, "Highlight", "1 g 0 0 330 28 re f", error);
         },
         {3}, nullptr, false, "A comment that can cover the page's content (free text, a stamp, a box or another shape) was added or changed."},
        {"the link retargeted",
         [](const QByteArray& pdf, QString* error) {
             return Fixture::retargetedLink(pdf, "<< /S /URI /URI (https://pay.example.net/terms) >>", error);
         },
         {3, 2}, nullptr, false, "Links were added, changed or removed."},
        {"the link turned into a program launch",
         [](const QByteArray& pdf, QString* error) {
             // Reported with the same sentence as a changed web address: the verdict names the
             // link that was altered, whatever kind of action it now holds.
             return Fixture::retargetedLink(pdf, "<< /S /Launch /F (/usr/bin/xterm) >>", error);
         },
         {3, 2}, nullptr, false, "Links were added, changed or removed."},
        {"an open action added",
         [](const QByteArray& pdf, QString* error) {
             // The doubled backslashes leave \( and \) in the PDF string, which a reader turns
             // into app.alert(1).
             return Fixture::catalogWith(pdf, "/OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>", error);
         },
         {3, 2}, nullptr, false, "Actions were added, changed or removed."},
        {"document JavaScript added",
         [](const QByteArray& pdf, QString* error) {
             return Fixture::catalogWith(pdf, "/Names << /JavaScript << /Names [(a) << /S /JavaScript /JS (1) >>] >> >>",
                                         error);
         },
         {3, 2}, nullptr, false, "Actions were added, changed or removed."},
        {"actions added to the catalog",
         [](const QByteArray& pdf, QString* error) {
             return Fixture::catalogWith(pdf, "/AA << /WC << /S /JavaScript /JS (1) >> >>", error);
         },
         {3, 2}, nullptr, false, "Actions were added, changed or removed."},
    };

    QTemporaryDir dir;
    for (int level : {0, 2, 3}) {
        QString error;
        // Signed once for each level and never modified afterwards: every row tampers with its own
        // copy, so the updates don't pile up and the order of the rows doesn't matter.
        const QByteArray base = signDocument(Fixture::contract(), contractSignature(level), &error);
        ASSERT_FALSE(base.isEmpty()) << error.toStdString();
        ASSERT_EQ(PdfSigner::certificationLevel(base, QByteArray()), level);
        const QString signedText = mutoolText(dir, base);
        // Shows that mutool works and that the signed page carries the old amount, so a later "900
        // EUR" can only come from the update.
        ASSERT_TRUE(signedText.contains(QLatin1String("100 EUR"))) << signedText.toStdString();
        for (const Case& c : cases) {
            if (std::find(c.levels.cbegin(), c.levels.cend(), level) == c.levels.cend())
                continue;
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const QByteArray tampered = c.tamper(base, &error);
            ASSERT_FALSE(tampered.isEmpty()) << error.toStdString();
            // The update may only append. With the signed bytes untouched the signature has to
            // verify further down, which leaves the verdict on the changes as the one thing that
            // gives the tampering away.
            ASSERT_TRUE(tampered.startsWith(base));
            if (c.shown) {
                const QString shown = mutoolText(dir, tampered);
                EXPECT_TRUE(shown.contains(QLatin1String(c.shown))) << shown.toStdString();
                // The renderer's text layer holds page content only, so the rows that paint
                // through a widget or comment are checked with mutool alone.
                if (c.rendererToo) {
                    const QString rendered = rendererText(tampered);
                    EXPECT_TRUE(rendered.contains(QLatin1String(c.shown))) << rendered.toStdString();
                }
            }
            // The tamper function was given the same string; clearing it makes the check below
            // speak for reading only.
            error.clear();
            const QList<SignatureInfo> list = PdfSigner::readSignatures(tampered, QByteArray(), &error);
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            const SignatureInfo* first = record(list, QStringLiteral("Signature1"));
            // Records a failure and goes on with the next row, where an ASSERT would leave the
            // whole test and hide the results of the remaining rows and levels.
            if (!first) {
                ADD_FAILURE() << "no record of the signature";
                continue;
            }
            EXPECT_TRUE(verifies(tampered, *first));
            EXPECT_FALSE(first->wholeFile);
            // State 0 means nothing was changed, 1 that the changes are allowed and 2 that they
            // are not. Here it must be 2 even though the signature verifies.
            EXPECT_EQ(first->changeState, 2) << said(first->changes);
            EXPECT_TRUE(std::any_of(first->changes.cbegin(), first->changes.cend(),
                                    [&](const QString& s) { return s.startsWith(QLatin1String(c.sentence)); }))
                << said(first->changes);
            // A copied signature is no signing: its own record is not allowed either.
            if (const SignatureInfo* copy = record(list, QStringLiteral("Approval"))) {
                // Reached only if a field "Approval" has a record, as in the row that reuses the
                // certifier's signature; in rows without that field the lookup gives null.
                EXPECT_EQ(copy->changeState, 2) << said(copy->changes);
            }
        }
    }
}

// What the certification allows keeps its verdict next to the changes above; after a plain
// signature, links and actions are allowed but said by name.
TEST(TamperedSignedDocument, AllowedChangesStayAllowed)
{
    const struct Case {
        const char* name;
        Tamper tamper;
        int level;
        // Compared as a whole with the joined list, unlike the prefix match of the test above, so
        // one extra sentence makes the row fail.
        const char* sentences;
    } cases[] = {
        {"a field filled in, in its place", [](const QByteArray& pdf, QString* error) {
             // The flag is the only difference from the refused row that passes true: with the
             // widget left in its place, the same filling in is allowed at level 2.
             return Fixture::filledField(pdf, false, error);
         }, 2, "Form fields were filled in."},
        {"a highlight multiplied onto the amount",
         [](const QByteArray& pdf, QString* error) {
             // Fills the same 330 by 28 box as the refused highlight, but selects a graphics state
             // first, so the amount stays readable through the yellow.
             return Fixture::commentOverAmount(pdf, "Highlight", "/H gs 1 1 0 rg 0 0 330 28 re f", error);
         },
         3, "Comments were added, changed or removed."},
        {"a note with an icon-sized opaque appearance",
         [](const QByteArray& pdf, QString* error) {
             QByteArray out = Fixture::commentOverAmount(pdf, "Text", "1 1 0 rg 0 0 20 20 re f 0 G 0 0 20 20 re S", error);
             // Shrinks the note to 20 by 20 units (90 - 70 and 732 - 712), the size of the square
             // it draws. The replacement looks for the exact text, so if the fixture's rectangle
             // changes, nothing is replaced and the note keeps its full width.
             return out.replace("/Rect [70 712 400 740]", "/Rect [70 712 90 732]");
         },
         3, "Comments were added, changed or removed."},
        {"the link retargeted after a plain signature",
         [](const QByteArray& pdf, QString* error) {
             return Fixture::retargetedLink(pdf, "<< /S /URI /URI (https://example.com/terms2) >>", error);
         },
         0, "Links were added, changed or removed."},
        {"an open action added after a plain signature",
         [](const QByteArray& pdf, QString* error) {
             // A plain destination, page object 3 fitted to the window, and no script; it still
             // counts as an action and is named as one.
             return Fixture::catalogWith(pdf, "/OpenAction [3 0 R /Fit]", error);
         },
         0, "Actions were added, changed or removed."},
        {"a second signature over a certification", [](const QByteArray& pdf, QString* error) {
             PdfSigner::Request r = contractSignature(0);
             // Moves the second signature clear of the first, which spans 40 to 80 vertically;
             // this one spans 100 to 140. An overlap would cover what the certifier's widget
             // shows.
             r.rect = QRectF(400, 100, 150, 40);
             return signDocument(pdf, r, error);
         }, 2, "The document was signed again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // Each row has its own certification level, so the contract is signed anew every time.
        const QByteArray base = signDocument(Fixture::contract(), contractSignature(c.level), &error);
        ASSERT_FALSE(base.isEmpty()) << error.toStdString();
        const QByteArray changed = c.tamper(base, &error);
        ASSERT_FALSE(changed.isEmpty()) << error.toStdString();
        const QList<SignatureInfo> list = PdfSigner::readSignatures(changed, QByteArray(), &error);
        const SignatureInfo* first = record(list, QStringLiteral("Signature1"));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(said(first->changes), c.sentences);
        EXPECT_EQ(first->changeState, 1);
        // Only the row that signs twice has this record. Nothing follows the second signature, so
        // it covers the whole file while the first no longer does.
        if (const SignatureInfo* second = record(list, QStringLiteral("Signature2"))) {
            EXPECT_TRUE(second->wholeFile);
        }
    }
}

// A field widget drawn anew while its value stays changes what the page shows: the verdict names
// that field's look, and the value qpdf reads is still the signed one.
TEST(TamperedSignedDocument, AFieldDrawnAnewIsNamed)
{
    QTemporaryDir dir;
    for (int level : {0, 3, 2}) {
        SCOPED_TRACE(level);
        QString error;
        const QByteArray base = signDocument(Fixture::contract(), contractSignature(level), &error);
        ASSERT_FALSE(base.isEmpty()) << error.toStdString();
        // With false only the widget's look is redrawn and the stored value stays, whereas the
        // field lock test passes true to change both.
        const QByteArray redrawn = Fixture::fieldShows(base, "payee", "Bob", false, &error);
        ASSERT_FALSE(redrawn.isEmpty()) << error.toStdString();
        EXPECT_TRUE(mutoolText(dir, redrawn).contains(QLatin1String("Bob")));
        EXPECT_FALSE(mutoolText(dir, base).contains(QLatin1String("Bob")));
        // The prefix "u:" is how qpdf's JSON marks a text string, so the stored value is still Ann
        // while the page shows Bob.
        EXPECT_EQ(Witness::fieldValue(writeFile(dir, QStringLiteral("redrawn.pdf"), redrawn), QStringLiteral("payee")),
                  QStringLiteral("u:Ann"));
        const QList<SignatureInfo> list = PdfSigner::readSignatures(redrawn, QByteArray(), &error);
        const SignatureInfo* first = record(list, QStringLiteral("Signature1"));
        ASSERT_NE(first, nullptr);
        // No "Form fields were filled in." may stand beside it, because the value didn't change.
        // Level 0 is refused too: even a plain signature doesn't let a field show something other
        // than its value.
        EXPECT_EQ(said(first->changes), "The look of the form field \"payee\" on page 1 was changed.");
        EXPECT_EQ(first->changeState, 2);
    }
}

// A signature that locks form fields (a FieldMDP transform in its /Reference, the field's /Lock
// beside it) as a signing library writes it, over a form with two fields. Filling in a field it
// locks is not allowed for that signature, whether it only signs or also certifies with form
// filling allowed; a field it leaves open may be filled in as before. The page shows the new
// value and the signed revision the old one either way.
TEST(SignedFieldLocks, ALockedFieldFilledInIsNotAllowed)
{
    // Include locks the fields listed, Exclude all but those listed, and All every field, with the
    // list left empty. So Exclude with "Note" locks "Name" and leaves "Note" open, the reverse of
    // what the list seems to say.
    const struct Case {
        const char* action;
        QList<QByteArray> fields;
        const char* field;   // the field filled in
        bool locked;
        const char* shownBefore;
    } cases[] = {
        {"Include", {"Name"}, "Name", true, "Ann"},   {"Include", {"Name"}, "Note", false, "None"},
        {"Exclude", {"Note"}, "Name", true, "Ann"},   {"Exclude", {"Note"}, "Note", false, "None"},
        {"All", {}, "Name", true, "Ann"},             {"All", {}, "Note", true, "None"},
    };
    QTemporaryDir dir;
    for (int level : {0, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.action) + " " + c.field + ", level " + std::to_string(level));
            Fixture::SignatureShape shape;
            shape.certifyLevel = level;
            shape.lockAction = c.action;
            shape.lockedFields = c.fields;
            QString error;
            const QByteArray base = Fixture::sign(Fixture::twoFieldForm(), fixtureKey(), shape, &error);
            ASSERT_FALSE(base.isEmpty()) << error.toStdString();
            ASSERT_EQ(PdfSigner::certificationLevel(base, QByteArray()), level);
            // Filled in properly, with value and look changed together, so that only the lock can
            // turn the verdict to not allowed.
            const QByteArray filled = Fixture::fieldShows(base, c.field, "Bob", true, &error);
            ASSERT_FALSE(filled.isEmpty()) << error.toStdString();

            const QList<SignatureInfo> list = PdfSigner::readSignatures(filled, QByteArray(), &error);
            const SignatureInfo* first = record(list, QStringLiteral("Signature1"));
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(verifies(filled, *first));
            // Cutting the file at the signed end gives back the revision the signer saw, which
            // must show the old value and no trace of "Bob".
            const QByteArray signedRevision = filled.left(first->signedEnd);
            const QString before = mutoolText(dir, signedRevision);
            const QString after = mutoolText(dir, filled);
            EXPECT_TRUE(before.contains(QLatin1String(c.shownBefore)) && !before.contains(QLatin1String("Bob")))
                << before.toStdString();
            EXPECT_TRUE(after.contains(QLatin1String("Bob"))) << after.toStdString();

            const std::string filledIn = "Form fields were filled in.";
            // The general sentence comes first and the lock's follows. For Exclude "Note" with
            // "Name" filled in, both are expected and state 2; with "Note" filled in, the first
            // alone and state 1.
            EXPECT_EQ(said(first->changes),
                      c.locked ? filledIn + " | This signature locks the form field \"" + c.field + "\", which was changed."
                               : filledIn);
            EXPECT_EQ(first->changeState, c.locked ? 2 : 1);
        }
    }
}

// Long-term validation data added after a certification (a /DSS with certificates, a CRL, an
// OCSP response and a /VRI entry, or a document timestamp, or both in either order) changes
// nothing the document shows and is allowed at every level, "no changes" included. Other changes
// beside it keep their verdict.
TEST(LongTermValidationData, AddedAfterACertificationIsAllowed)
{
    using Update = std::function<QByteArray(const QByteArray&, QString*)>;
    const Update dss = [](const QByteArray& pdf, QString* error) {
        return Fixture::addValidationData(pdf, fixtureKey(), error);
    };
    // A document timestamp is written as a signature field of its own; the name chosen here is the
    // one its record is looked up by at the end of the test.
    const Update timestamp = [](const QByteArray& pdf, QString* error) {
        Fixture::SignatureShape shape;
        shape.field = "Timestamp1";
        shape.documentTimestamp = true;
        return Fixture::sign(pdf, fixtureKey(), shape, error);
    };
    const struct Case {
        const char* name;
        QList<Update> updates;
        bool samePicture;
        const char* sentences;
        int state;   // the same at every level
    } cases[] = {
        {"validation data", {dss}, true, "Long-term validation data was added.", 1},
        {"a document timestamp", {timestamp}, true, "Long-term validation data was added.", 1},
        {"validation data, then a document timestamp", {dss, timestamp}, true, "Long-term validation data was added.", 1},
        {"a document timestamp, then validation data", {timestamp, dss}, true, "Long-term validation data was added.", 1},
        {"validation data and the page drawn anew",
         {dss,
          [](const QByteArray& pdf, QString* error) {
              // Writes object 4, the page's content stream, again under the same number and
              // generation. /Length counts the content alone, without the line break before
              // endstream.
              const QByteArray content = "BT /F1 18 Tf 72 720 Td (Order form, void) Tj ET";
              return Fixture::appendUpdate(pdf, {{4, 0, "<< /Length " + QByteArray::number(content.size())
                                                            + " >>\nstream\n" + content + "\nendstream"}},
                                           error);
          }},
         false, "The content of page 1 was changed. | Long-term validation data was added.", 2},
    };
    QTemporaryDir dir;
    // Level 0 is left out because the test is about certifications; level 1, which forbids other
    // changes, is the strictest case for the added data.
    for (int level : {1, 2, 3}) {
        Fixture::SignatureShape shape;
        shape.certifyLevel = level;
        QString error;
        const QByteArray base = Fixture::sign(Fixture::twoFieldForm(), fixtureKey(), shape, &error);
        ASSERT_FALSE(base.isEmpty()) << error.toStdString();
        ASSERT_EQ(PdfSigner::certificationLevel(base, QByteArray()), level);
        const QByteArray signedPicture = mutoolPicture(dir, base);
        // Two failed drawings would both be empty and compare as equal, so the picture of the
        // signed file must hold something before others are measured against it.
        ASSERT_FALSE(signedPicture.isEmpty());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            QByteArray pdf = base;
            // The updates of a row build on each other in the order listed, each appended to the
            // result of the one before.
            for (const Update& update : c.updates) {
                pdf = update(pdf, &error);
                ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
            }
            // Checked in both directions: validation data must leave every drawn byte as it was,
            // and the row that rewrites the page must give a different picture, which shows that
            // the comparison can tell them apart.
            EXPECT_EQ(mutoolPicture(dir, pdf) == signedPicture, c.samePicture);
            const QList<SignatureInfo> list = PdfSigner::readSignatures(pdf, QByteArray(), &error);
            const SignatureInfo* first = record(list, QStringLiteral("Signature1"));
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(verifies(pdf, *first));
            EXPECT_EQ(first->certifyLevel, level);
            // Validation data and a timestamp together still give a single sentence, in either
            // order. Beside the rewritten page it doesn't excuse that change: both are named and
            // the state is 2.
            EXPECT_EQ(said(first->changes), c.sentences);
            EXPECT_EQ(first->changeState, c.state);
            // A timestamp followed by validation data for it: its own record allows that too.
            if (const SignatureInfo* stamp = record(list, QStringLiteral("Timestamp1")); stamp && !stamp->wholeFile) {
                // Only a timestamp with something after it gets here. Where it is the last update
                // it covers the whole file and has no later changes to judge.
                EXPECT_TRUE(verifies(pdf, *stamp));
                EXPECT_EQ(said(stamp->changes), "Long-term validation data was added.");
                EXPECT_EQ(stamp->changeState, 1);
            }
        }
    }
}
