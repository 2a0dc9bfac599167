#include "FixtureBuilder.h"
#include "XDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

// Runs the program itself, as a person or a script would.
namespace {

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

class Executable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && tmp.isValid());
        QString error;
        pdf = dir.filePath(QStringLiteral("three.pdf"));
        Fixture::Doc doc = Fixture::numberedPages(3);
        doc.outline = {{QStringLiteral("One"), 0, {}, true}, {QStringLiteral("Three"), 2, {}, true}};
        ASSERT_TRUE(Fixture::write(doc, pdf, &error)) << error.toStdString();
        damaged = dir.filePath(QStringLiteral("damaged.pdf"));
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is no PDF at all\n");
    }

    // `headless`: as on a machine without a display, with no platform chosen, or with `platform`.
    Outcome run(const QStringList& args, bool headless = false, const QString& platform = QString())
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (headless) {
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(QString::fromLatin1(name));
            if (!platform.isEmpty())
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        }
        // Each run's private folders land here, where the test can look at them.
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLMAR_EXECUTABLE), args);
        Outcome r;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return r;
        }
        r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(process.readAllStandardError());
        return r;
    }

    QTemporaryDir dir;
    QTemporaryDir tmp;
    QString pdf;
    QString damaged;
};

TEST_F(Executable, RenderTest)
{
    const QString png = dir.filePath(QStringLiteral("page.png"));
    const Outcome ok = run({QStringLiteral("--render-test"), pdf, png});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out, QStringLiteral("pages: 3, bookmarks: 2\nrendered 1224x1584 -> %1\n").arg(png));
    EXPECT_EQ(QImageReader(png).size(), QSize(1224, 1584));

    // Without a display the render test still runs (it draws no window); a screenshot run says how
    // to run it instead of aborting.
    QFile::remove(png);
    const Outcome headless = run({QStringLiteral("--render-test"), pdf, png}, true);
    EXPECT_EQ(headless.code, 0) << headless.err.toStdString();
    EXPECT_EQ(QImageReader(png).size(), QSize(1224, 1584));
    // It starts no display platform at all: one named that cannot start stops nothing.
    QFile::remove(png);
    const Outcome unstartable = run({QStringLiteral("--render-test"), pdf, png}, true, QStringLiteral("xcb"));
    EXPECT_EQ(unstartable.code, 0) << unstartable.err.toStdString();
    EXPECT_EQ(QImageReader(png).size(), QSize(1224, 1584));
    const Outcome shot = run({QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("shot.png"))}, true);
    EXPECT_EQ(shot.code, 1);
    EXPECT_TRUE(shot.err.contains(QStringLiteral("needs a display: run it under xvfb-run"))) << shot.err.toStdString();

    const Outcome unopenable = run({QStringLiteral("--render-test"), damaged, png});
    EXPECT_EQ(unopenable.code, 2);
    EXPECT_TRUE(unopenable.err.contains(QStringLiteral("open failed: "))) << unopenable.err.toStdString();

    const Outcome unwritable = run({QStringLiteral("--render-test"), pdf, dir.filePath(QStringLiteral("no/such/folder/p.png"))});
    EXPECT_EQ(unwritable.code, 3);
    EXPECT_TRUE(unwritable.err.contains(QStringLiteral("render failed\n")));
}

// Every start loads the program's libraries before anything else happens, so the heavy ones that
// only one mode needs are loaded by that mode alone: Qt WebEngine by the web-page helper (a module
// beside the program), Tesseract and Leptonica by the first text recognition.
TEST_F(Executable, StartLoadsNeitherTheWebEngineNorTextRecognition)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ldd")).isEmpty())
        GTEST_SKIP() << "ldd is not installed";
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(QUILLMAR_EXECUTABLE)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    ASSERT_EQ(ldd.exitCode(), 0);
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    ASSERT_TRUE(libraries.contains(QStringLiteral("libQt6Core"))) << libraries.toStdString();
    for (const char* heavy : {"libQt6WebEngine", "libQt6Quick", "libtesseract", "liblept"}) {
        EXPECT_FALSE(libraries.contains(QLatin1String(heavy))) << heavy;
    }
}

// What the first window loads, linked or through plug-ins: the dynamic loader names every library
// it maps (LD_DEBUG=files) on standard error, where the page view also says when it has painted
// the first page (QUILLMAR_BENCH_FIRST_PAINT). The libraries of the modes and tools that are not
// on screen come later or never: the web engine, text recognition, the speech engine's plug-ins,
// the printing system's and the network module with Qt Network.
TEST_F(Executable, FirstPaintLoadsOnlyWhatTheFirstWindowUses)
{
    // A user who has accepted the terms, with folders of their own.
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/run")) && QDir().mkpath(home + QStringLiteral("/config/Marrowbeck")));
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner);
    QFile settings(home + QStringLiteral("/config/Marrowbeck/Quillmar.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[%General]\nacceptedTermsVersion=1000000\n");
    settings.close();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLMAR_BENCH_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    env.remove(QStringLiteral("LD_DEBUG_OUTPUT"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE), {pdf});
    ASSERT_TRUE(process.waitForStarted(30000));
    QByteArray err;
    qsizetype painted = -1;
    QElapsedTimer clock;
    clock.start();
    while (painted < 0 && clock.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        err += process.readAllStandardError();
        painted = err.indexOf("first page painted");
    }
    process.kill();
    process.waitForFinished(10000);
    ASSERT_GE(painted, 0) << "no first paint: " << err.right(2000).toStdString();

    // "file=NAME [0];  needed by ..." or "file=NAME [0];  dynamically loaded by ...".
    QStringList loaded;
    static const QRegularExpression file(QStringLiteral("\\bfile=(\\S+)"));
    for (auto it = file.globalMatch(QString::fromLocal8Bit(err.left(painted))); it.hasNext();)
        loaded.append(QFileInfo(it.next().captured(1)).fileName());
    loaded.removeDuplicates();
    const QString names = loaded.join(QLatin1Char(' '));
    // The trace is whole: the program's own libraries and the display platform's plug-in are in it.
    for (const char* expected : {"libQt6Widgets.so", "libqm_pdfium.so", "libqoffscreen.so"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected << " missing from: " << names.toStdString();
    for (const char* later : {"libQt6WebEngine", "libQt6Quick", "libQt6Qml", "libtesseract", "liblept", "libspeechd",
                              "libqtexttospeech", "libflite", "libcups", "libcupsprintersupport", "libqpdf.so",
                              "libcrypto.so", "libqm_net.so", "libQt6Network", "libgssapi_krb5"}) {
        EXPECT_FALSE(names.contains(QLatin1String(later))) << later << " is loaded before the first paint";
    }
}

TEST_F(Executable, Screenshot)
{
    const QString png = dir.filePath(QStringLiteral("shot.png"));
    const Outcome ok = run({QStringLiteral("--screenshot"), pdf, png});
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    EXPECT_EQ(QImageReader(png).size(), QSize(1600, 1000));

    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* err;
    };
    const Case cases[] = {
        {"unopenable PDF", {QStringLiteral("--screenshot"), damaged, png}, 2, "couldn't open"},
        {"capture not written", {QStringLiteral("--screenshot"), pdf, dir.filePath(QStringLiteral("no/such/s.png"))}, 3,
         ""},
        {"unknown step", {QStringLiteral("--screenshot"), pdf, png, QStringLiteral("fly:away"), QStringLiteral("x")}, 4,
         "unknown step: fly:away\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.err))) << r.err.toStdString();
    }
}

TEST_F(Executable, ScriptedRunsKeepTheirSettingsInAPrivateFolderEach)
{
    const QString png = dir.filePath(QStringLiteral("shot.png"));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(run({QStringLiteral("--screenshot"), pdf, png}).code, 0);
    const QFileInfoList runs = QDir(tmp.path()).entryInfoList({QStringLiteral("quillmar-test-*")}, QDir::Dirs);
    ASSERT_EQ(runs.size(), 2);
    for (const QFileInfo& folder : runs) {
        SCOPED_TRACE(folder.fileName().toStdString());
        EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
        // Each run's store holds only what that run wrote: one recent file.
        QSettings settings(folder.filePath() + QStringLiteral("/settings/Marrowbeck-Test/Quillmar.ini"),
                           QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("recent")).toStringList().size(), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/quillmar-test-settings")));
}

TEST_F(Executable, IconExportsAndHelperModes)
{
    const QString png = dir.filePath(QStringLiteral("icon.png"));
    const QString ico = dir.filePath(QStringLiteral("icon.ico"));
    struct Case {
        const char* name;
        QStringList args;
        int code;
    };
    const Case cases[] = {
        {"png", {QStringLiteral("--export-png"), QStringLiteral("48"), png}, 0},
        {"ico", {QStringLiteral("--export-icon"), ico}, 0},
        {"png of size 0", {QStringLiteral("--export-png"), QStringLiteral("big"), dir.filePath(QStringLiteral("0.png"))}, 1},
        {"office helper", {QStringLiteral("--office-to-pdf"), pdf}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.args).code, c.code);
    }
    EXPECT_EQ(QImageReader(png).size(), QSize(48, 48));
    EXPECT_TRUE(QImageReader(ico).canRead());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("0.png"))));
}

// A person who declines the terms at the first start, with files named on the command line: the
// program opens none of them (a damaged one included, which would otherwise stop at its error box)
// and ends with 0. Run through the real executable on an X server with a window manager, the
// welcome dialog closed with Escape as a person would.
TEST_F(Executable, DecliningTheTermsOpensNothingAndEnds)
{
    XDisplay x(QSize(1280, 800), true);
    if (!x.error().isEmpty())
        GTEST_SKIP() << x.error().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    auto xdotool = [&](const QStringList& args, QString* out = nullptr) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), args);
        const bool ok = tool.waitForFinished(10000) && tool.exitCode() == 0;
        if (out)
            *out = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
        return ok;
    };

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(QUILLMAR_EXECUTABLE), {pdf, damaged});
    ASSERT_TRUE(program.waitForStarted(10000));
    QString window;
    for (int i = 0; i < 300 && window.isEmpty() && program.state() == QProcess::Running; ++i) {
        QThread::msleep(100);
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^Welcome to Quillmar$")},
                &window);
        window = window.section(QLatin1Char('\n'), 0, 0);
    }
    ASSERT_FALSE(window.isEmpty()) << "no welcome dialog: " << program.readAll().toStdString();
    // The manager gives it the focus; Escape declines. A key sent before the dialog takes input
    // (a busy machine) is lost, so it is sent again until the program ends.
    bool ended = false;
    for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Escape")});
        ended = program.waitForFinished(5000);
    }
    if (!ended) {
        program.kill();
        program.waitForFinished(3000);
    }
    ASSERT_TRUE(ended) << "still running after the terms were declined";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
    // Nothing was opened, so nothing became a recent file, and the terms stay unaccepted.
    QSettings settings(home.filePath(QStringLiteral("config/Marrowbeck/Quillmar.conf")), QSettings::NativeFormat);
    EXPECT_TRUE(settings.value(QStringLiteral("recent")).toStringList().isEmpty());
    EXPECT_FALSE(settings.contains(QStringLiteral("General/acceptedTermsVersion")));
}

} // namespace
