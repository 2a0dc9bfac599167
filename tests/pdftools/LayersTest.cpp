/*
 * Builds small PDFs in memory, has QpdfTools read their optional content groups as a tree or as a
 * flat list of states, switches them and checks what comes back. layeredDoc makes the regular
 * inputs; the damaged and self-referencing ones are spelled out by hand. Trees are compared as one
 * line of text from describe, while the configuration that switching writes is also read with the
 * qpdf command through defaultConfig, so QpdfTools is not the sole judge of its own output. A
 * layer's index is its position in /OCGs, which is also its position in a visibility list.
 */
#include "QpdfTools.h"

#include "TestSupport.h"
#include "Witness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// A one-page document with groups G1 .. G<count> (objects 0 .. count-1; an empty name leaves
// /Name out) and `config` as the raw default configuration; "{{g:N}}" in it names group N (1-based).
QByteArray layeredDoc(const QList<QByteArray>& names, const QByteArray& config, const QByteArray& extraGroups = {})
{
    Fixture::Doc doc = Fixture::numberedPages(1);
    QByteArray ocgs;
    // Appending in loop order ties the numbers together: names[i] becomes object i and the entry
    // at position i of /OCGs, which is the index the tests expect to read back.
    for (int i = 0; i < names.size(); ++i) {
        doc.objects.append(names[i].isEmpty() ? QByteArray("<< /Type /OCG >>")
                                               : "<< /Type /OCG /Name (" + names[i] + ") >>");
        ocgs += "{{object:" + QByteArray::number(i) + "}} ";
    }
    // One group that no /OCGs lists, for orders that name unknown groups.
    doc.objects.append("<< /Type /OCG /Name (Stray) >>");
    QByteArray d = config;
    // Runs one past the last name so that the unlisted group can be named too: with two names,
    // {{g:3}} becomes {{object:2}}, the Stray group. The closing braces belong to the pattern, so
    // {{g:1}} cannot match the start of {{g:10}}.
    for (int i = 0; i <= names.size(); ++i)
        d.replace("{{g:" + QByteArray::number(i + 1) + "}}", "{{object:" + QByteArray::number(i) + "}}");
    // An empty config leaves /OCProperties without a /D. extraGroups goes in as given, so {{g:N}}
    // is not translated there.
    doc.catalogExtra = "/OCProperties << /OCGs [" + ocgs + extraGroups + "] " + d + " >>";
    return Fixture::build(doc);
}

const QList<QByteArray> kFour = {"G1", "G2", "G3", "G4"};

// "name index on|off[ locked][{children}]" joined by ", ".
QString describe(const QList<QpdfTools::Layer>& layers)
{
    QStringList parts;
    for (const QpdfTools::Layer& l : layers) {
        QString s = QStringLiteral("%1 %2 %3").arg(l.name).arg(l.index).arg(l.visible ? QStringLiteral("on") : QStringLiteral("off"));
        if (l.locked)
            s += QStringLiteral(" locked");
        // Recursion writes nested layers with the same rules; a layer without children gets no
        // braces, so a flat tree reads as a plain list.
        if (!l.children.isEmpty())
            s += QLatin1Char('{') + describe(l.children) + QLatin1Char('}');
        parts << s;
    }
    return parts.join(QStringLiteral(", "));
}

TEST(Layers, DefaultConfigurationReadsAsATree)
{
    // The expected texts hold the reading rules: a label becomes a heading with index -1, an
    // unlabelled array with no group before it is flattened into its parent, and groups missing
    // from /Order are left out. An order that names no known group falls back to listing every
    // group, and a group without a name is called "Layer" plus its 1-based position.
    struct Case {
        const char* name;
        QByteArray pdf;
        QString expected;
    } cases[] = {
        {"base state off hides groups not turned on",
         layeredDoc(kFour, "/D << /BaseState /OFF /ON [{{g:2}}] /OFF [{{g:3}}] >>"),
         "G1 0 off, G2 1 on, G3 2 off, G4 3 off"},
        {"base state on", layeredDoc(kFour, "/D << /BaseState /ON /OFF [{{g:3}}] >>"), "G1 0 on, G2 1 on, G3 2 off, G4 3 on"},
        {"no configuration at all", layeredDoc({"G1"}, ""), "G1 0 on"},
        {"nested order", layeredDoc(kFour, "/D << /Order [{{g:1}} [{{g:2}} {{g:3}}] {{g:4}}] >>"),
         "G1 0 on{G2 1 on, G3 2 on}, G4 3 on"},
        {"labelled heading", layeredDoc(kFour, "/D << /Order [[(Maps) {{g:1}} {{g:2}}] {{g:3}} {{g:4}}] >>"),
         "Maps -1 on{G1 0 on, G2 1 on}, G3 2 on, G4 3 on"},
        {"unlabelled array first", layeredDoc(kFour, "/D << /Order [[{{g:1}} {{g:2}}] {{g:3}}] >>"),
         "G1 0 on, G2 1 on, G3 2 on"},
        {"missing from the order", layeredDoc(kFour, "/D << /Order [{{g:1}} {{g:3}}] >>"), "G1 0 on, G3 2 on"},
        {"only unknown groups in the order", layeredDoc({"G1", "G2"}, "/D << /Order [{{g:3}} (text) 5] >>"),
         "G1 0 on, G2 1 on"},
        {"unnamed and locked", layeredDoc({"", "G2"}, "/D << /Locked [{{g:2}}] /OFF [{{g:1}}] >>"),
         "Layer 1 0 off, G2 1 on locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with one default layer, so a reader that appended to the list instead of
        // replacing it would fail the comparison.
        QList<QpdfTools::Layer> layers{QpdfTools::Layer()};
        QString error;
        EXPECT_TRUE(QpdfTools::readLayers(c.pdf, QByteArray(), &layers, &error)) << error.toStdString();
        EXPECT_EQ(describe(layers), c.expected);
    }
}

TEST(Layers, StatesCoverEveryGroupAlsoThoseTheTreeLeavesOut)
{
    // G2 and G4 are not in the order, G4 is off.
    const QByteArray pdf = layeredDoc(kFour, "/D << /BaseState /ON /OFF [{{g:3}} {{g:4}}] /Order [{{g:1}} {{g:3}}] >>");
    // The leftover entry must be gone after the call: four groups give exactly four states, in
    // /OCGs order. G2 is in neither /OFF nor /Order and takes its state from /BaseState.
    QList<bool> states{true};
    QString error;
    EXPECT_TRUE(QpdfTools::readLayerStates(pdf, QString(), QByteArray(), &states, &error)) << error.toStdString();
    EXPECT_EQ(states, (QList<bool>{true, true, false, false}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("four.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size());
    // Closing flushes QFile's buffer; the next call opens the file by its path and must find all
    // the bytes.
    file.close();
    // Empty bytes with a path read from disk, the reverse of the call above, and must give the
    // same states.
    EXPECT_TRUE(QpdfTools::readLayerStates(QByteArray(), path, QByteArray(), &states, &error));
    EXPECT_EQ(states, (QList<bool>{true, true, false, false}));
    // states still holds four entries here, so success on a document without groups has to clear
    // them.
    EXPECT_TRUE(QpdfTools::readLayerStates(Fixture::build(Fixture::numberedPages(1)), QString(), QByteArray(), &states,
                                           &error));
    EXPECT_TRUE(states.isEmpty());
    EXPECT_FALSE(QpdfTools::readLayerStates(QByteArray(), QStringLiteral("/nonexistent/x.pdf"), QByteArray(), &states,
                                            &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("layers of /nonexistent/x.pdf: "))) << error.toStdString();
}

TEST(Layers, DocumentsWithoutLayersAndDamagedOnes)
{
    Fixture::Doc plain = Fixture::numberedPages(1);
    Fixture::Doc noGroups = plain;
    // Has /OCProperties but no /OCGs, so there is nothing for the /OFF base state to apply to and
    // it must count as having no layers.
    noGroups.catalogExtra = "/OCProperties << /D << /BaseState /OFF >> >>";
    for (const QByteArray& pdf : {Fixture::build(plain), Fixture::build(noGroups)}) {
        QList<QpdfTools::Layer> layers{QpdfTools::Layer()};
        QString error;
        EXPECT_TRUE(QpdfTools::readLayers(pdf, QByteArray(), &layers, &error));
        EXPECT_TRUE(layers.isEmpty());
        // An empty result with an empty error means there was nothing to switch. Failure also
        // returns an empty result, but sets the error, so a caller has to look at both.
        EXPECT_TRUE(QpdfTools::withLayerVisibility(pdf, QByteArray(), {false}, &error).isEmpty());
        EXPECT_TRUE(error.isEmpty());
    }

    QList<QpdfTools::Layer> layers;
    QString error;
    EXPECT_FALSE(QpdfTools::readLayers("%PDF-1.7\nbroken", QByteArray(), &layers, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("layers: "))) << error.toStdString();
    // Compared straight after the failing call, before the next failures can add lines of their
    // own to the log.
    EXPECT_EQ(lastLogLine(QStringLiteral("qpdf.log")), error);
    EXPECT_FALSE(QpdfTools::readLayersFromFile(QStringLiteral("/nonexistent/x.pdf"), QByteArray(), &layers, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("layers of /nonexistent/x.pdf: "))) << error.toStdString();
    EXPECT_TRUE(QpdfTools::withLayerVisibility("%PDF-1.7\nbroken", QByteArray(), {}, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("layer visibility: "))) << error.toStdString();
}

// /OCProperties /D of a file as `qpdf --json` shows it: each key with its value, references
// turned into group names.
QJsonObject defaultConfig(const QString& path)
{
    const Witness::Run r = Witness::run(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=qpdf"), path});
    // The "qpdf" value is an array of two: a header first, then the map of objects, keyed like
    // "obj:4 0 R", plus "trailer".
    const QJsonArray qpdf = QJsonDocument::fromJson(r.output.toUtf8()).object().value(QStringLiteral("qpdf")).toArray();
    const QJsonObject objects = qpdf.at(1).toObject();
    // Follows one reference: "4 0 R" is looked up as "obj:4 0 R" and yields its "value"; anything
    // else passes through, so direct and indirect entries are handled alike.
    const auto resolve = [&objects](const QJsonValue& v) {
        return v.isString() && v.toString().endsWith(QLatin1String(" R"))
            ? objects.value(QStringLiteral("obj:") + v.toString()).toObject().value(QStringLiteral("value"))
            : v;
    };
    const QJsonObject trailer = objects.value(QStringLiteral("trailer")).toObject().value(QStringLiteral("value")).toObject();
    const QJsonObject root = resolve(trailer.value(QStringLiteral("/Root"))).toObject();
    QJsonObject d = resolve(resolve(root.value(QStringLiteral("/OCProperties"))).toObject().value(QStringLiteral("/D"))).toObject();
    for (const QString& key : {QStringLiteral("/ON"), QStringLiteral("/OFF"), QStringLiteral("/Locked")}) {
        QJsonArray names;
        // qpdf writes text strings with a "u:" prefix, so "u:G1" loses two characters and becomes
        // "G1".
        for (const QJsonValue group : resolve(d.value(key)).toArray())
            names.append(resolve(group).toObject().value(QStringLiteral("/Name")).toString().mid(2));
        // A key the file lacks stays absent; callers that read it with toArray() get an empty
        // array either way.
        if (d.contains(key))
            d.insert(key, names);
    }
    return d;
}

TEST(Layers, SwitchingWritesEveryGroupIntoOneList)
{
    // Starts from /BaseState /OFF with only G1 on, so groups that end up on cannot owe it to the
    // old base state.
    const QByteArray in = layeredDoc(kFour, "/D << /BaseState /OFF /ON [{{g:1}}] /Locked [{{g:4}}]"
                                            " /Order [{{g:1}} {{g:2}}] /Intent /View >>");
    struct Case {
        QList<bool> visible;
        QStringList on;
        QStringList off;
    } cases[] = {
        {{false, true}, {"G2", "G3", "G4"}, {"G1"}},          // a short list turns the rest on
        {{true, false, false, false, true}, {"G1"}, {"G2", "G3", "G4"}},
        {{}, {"G1", "G2", "G3", "G4"}, {}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on.join(QLatin1Char(' ')).toStdString());
        QString error;
        const QByteArray out = QpdfTools::withLayerVisibility(in, QByteArray(), c.visible, &error);
        ASSERT_FALSE(out.isEmpty()) << error.toStdString();
        const QString path = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_TRUE(writeFile(path, out));
        const QJsonObject d = defaultConfig(path);
        EXPECT_EQ(d.value(QStringLiteral("/BaseState")).toString(), QStringLiteral("/ON"));
        // Array comparison includes the order, so the names must be written in /OCGs order.
        EXPECT_EQ(d.value(QStringLiteral("/ON")).toArray(), QJsonArray::fromStringList(c.on));
        EXPECT_EQ(d.value(QStringLiteral("/OFF")).toArray(), QJsonArray::fromStringList(c.off));
        // /Locked, /Intent and /Order are not part of switching and must survive it.
        EXPECT_EQ(d.value(QStringLiteral("/Locked")).toArray(), QJsonArray{QStringLiteral("G4")});
        EXPECT_EQ(d.value(QStringLiteral("/Intent")).toString(), QStringLiteral("/View"));
        EXPECT_EQ(d.value(QStringLiteral("/Order")).toArray().size(), 2);

        QList<QpdfTools::Layer> layers;
        ASSERT_TRUE(QpdfTools::readLayersFromFile(path, QByteArray(), &layers, &error));
        // /Order lists just G1 and G2, so this loop sees only those two; G3 and G4 are covered by
        // the /ON and /OFF checks above.
        for (const QpdfTools::Layer& l : std::as_const(layers))
            EXPECT_EQ(l.visible, c.on.contains(l.name)) << l.name.toStdString();
    }
}

TEST(Layers, MissingConfigurationIsMadeAndHostileOrdersEnd)
{
    QString error;
    // The input has no /D at all, so switching has to create one. The single entry turns G1 off,
    // and G2, beyond the end of the list, is on.
    const QByteArray out = QpdfTools::withLayerVisibility(layeredDoc({"G1", "G2"}, ""), QByteArray(), {false}, &error);
    QList<QpdfTools::Layer> layers;
    ASSERT_TRUE(QpdfTools::readLayers(out, QByteArray(), &layers, &error)) << error.toStdString();
    EXPECT_EQ(describe(layers), QStringLiteral("G1 0 off, G2 1 on"));

    // An /Order array that holds itself 1,000 times: walked within bounds, not 1,000^32 times.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [4 0 R] /D << /Order 5 0 R >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Type /OCG /Name (Loop) >>",
    };
    QByteArray self = "[4 0 R";
    for (int i = 0; i < 1000; ++i)
        self += " 5 0 R";
    // Appended as the fifth object, which makes it 5 0 R, the very reference it repeats. Inserting
    // an object before it would break the loop.
    objects.append(self + "]");
    ASSERT_TRUE(QpdfTools::readLayers(Fixture::raw(objects), QByteArray(), &layers, &error)) << error.toStdString();
    ASSERT_FALSE(layers.isEmpty());
    EXPECT_EQ(layers.first().name, QStringLiteral("Loop"));
}

} // namespace

// A damaged file whose trailer lacks /Size and which carries, in the plain text of a stream, the
// objects of another PDF (an attachment stored uncompressed). Reading it rebuilds the cross-reference
// from the objects found, the later ones winning; the switched copy must read as what was written,
// not as the text inside its stream.
TEST(Layers, SwitchingADocumentWithoutSizeInItsTrailer)
{
    // Its objects 1 and 2 reuse the numbers of the real catalog and page tree. Its catalog has no
    // /OCProperties, so if it won, the layer would vanish.
    const QByteArray attached = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\n"
                                "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    // Numbers and texts in the order they stand in the file: the stream before the catalog.
    const QList<std::pair<int, QByteArray>> objects = {
        {5, "<< /Type /EmbeddedFile /Length " + QByteArray::number(attached.size()) + " >>\nstream\n" + attached
                + "\nendstream"},
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.pdf) << /Type /Filespec /F (a.pdf)"
            " /EF << /F 5 0 R >> >>] >> >> /OCProperties << /OCGs [4 0 R] /D << /Order [4 0 R] >> >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
        {4, "<< /Type /OCG /Name (Notes) >>"},
    };
    QByteArray file = "%PDF-1.7\n";
    QMap<int, qsizetype> offsets;
    for (const auto& [num, text] : objects) {
        // Taken before the object is appended, so it is the offset of the object's number.
        offsets[num] = file.size();
        file += QByteArray::number(num) + " 0 obj\n" + text + "\nendobj\n";
    }
    const qsizetype xref = file.size();
    file += "xref\n0 6\n0000000000 65535 f \n";
    // QMap iterates by key, so the entries come out for objects 1 to 5 although object 5 stands
    // first in the file. Each entry must be exactly 20 bytes, hence the padding and the space
    // before the newline.
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
        file += QByteArray::number(it.value()).rightJustified(10, '0') + " 00000 n \n";
    // The offsets and startxref are right; the absent /Size is the damage.
    file += "trailer\n<< /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";

    QString error;
    QList<QpdfTools::Layer> layers;
    ASSERT_TRUE(QpdfTools::readLayers(file, QByteArray(), &layers, &error)) << error.toStdString();
    // Fixes the starting state, so the "off" below can only come from the switch.
    ASSERT_EQ(describe(layers), QStringLiteral("Notes 0 on"));
    const QByteArray out = QpdfTools::withLayerVisibility(file, QByteArray(), {false}, &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    ASSERT_TRUE(QpdfTools::readLayers(out, QByteArray(), &layers, &error)) << error.toStdString();
    EXPECT_EQ(describe(layers), QStringLiteral("Notes 0 off"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("switched.pdf"));
    ASSERT_TRUE(writeFile(path, out));
    QString report;
    // A second opinion on the written file, beyond QpdfTools reading back its own output.
    EXPECT_TRUE(Witness::readsCleanly(path, &report)) << report.toStdString();
}
