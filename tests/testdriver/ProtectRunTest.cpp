#include "FixtureBuilder.h"
#include "Witness.h"
#include "XvfbRun.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A restricted document end to end: the real executable on a real X server (xvfb-run), opened
// with its open password, refuses every tool its security forbids and changes nothing.
namespace {

// A point of the page (top-left origin) as a step's pixel, in the 1600 x 1000 window with the
// all-tools panel hidden (see CommentRunTest).
QString at(double x, double y)
{
    return QStringLiteral("%1,%2").arg(qRound(16.5 + x * 1.955)).arg(qRound(14 + y * 1.955));
}

QString refusal(const char* what)
{
    return QStringLiteral("NOTE<<This document's security doesn't allow %1. Choose Protect a PDF > Enter permissions "
                          "password to unlock it.>>")
        .arg(QLatin1String(what));
}

TEST(ProtectRun, RestrictedDocumentRefusesItsTools)
{
    for (const char* tool : {"xvfb-run", "qpdf"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    QTemporaryDir tmp;
    ASSERT_TRUE(dir.isValid() && tmp.isValid());
    Fixture::Doc doc = Fixture::numberedPages(2);
    doc.pages[0].texts = {{72, 700, QStringLiteral("Words nobody may copy"), 20}};
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_TRUE(Fixture::write(doc, plain));
    // Opens with "user"; grants nothing but reading.
    const QString input = dir.filePath(QStringLiteral("input.pdf"));
    const Witness::Run made = Witness::run(
        QStringLiteral("qpdf"), {"--encrypt", "user", "owner", "256", "--print=none", "--modify-other=n", "--extract=n",
                                 "--annotate=n", "--form=n", "--assemble=n", "--", plain, input});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    const QStringList steps{"view.toolsPanel", "pages.rotateCw", "comment.toolbar", "fillsign.toolbar",
                            "mark.highlight",  "drag:" + at(74, 85) + "," + at(300, 85), "edit.copy", "clip",
                            "modified"};
    const XvfbRun::Output run = XvfbRun::run(input, dir.filePath(QStringLiteral("shot.png")), steps, tmp.path(),
                                             {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
                                              {QStringLiteral("QUILLMAR_TEST_PASSWORD"), QStringLiteral("user")}});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{refusal("organizing pages"), refusal("commenting"), refusal("filling in and signing"),
                           refusal("commenting"), refusal("copying its content"), "CLIPBOARD<<>>", "MODIFIED<<0>>"}));
    // The file is as it was, its restrictions too.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    const Witness::Run shown =
        Witness::run(QStringLiteral("qpdf"), {"--show-encryption", "--password=user", input});
    EXPECT_TRUE(shown.output.contains(QLatin1String("extract for any purpose: not allowed"))) << shown.output.toStdString();
}

} // namespace
