// The window's signature status: the status cache of each tab, the document bar, the Signatures
// panel in the side rail, trusting a signer's certificate and opening signed versions.

#include "SignTestSupport.h"
#include "SignedFixtures.h"

#include "DocumentTab.h"
#include "FixtureSigner.h"
#include "Platform.h"
#include "Settings.h"
#include "SideRail.h"
#include "SignatureCache.h"
#include "SignaturesPanel.h"
#include "Witness.h"

#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUndoStack>

#include <sys/stat.h>

namespace {

class SignStatus : public SignTest {
protected:
    // Opens the bytes as a new tab and lets its first refresh run.
    DocumentTab* open(const QString& name, const QByteArray& bytes)
    {
        MainWindow& w = window();
        EXPECT_TRUE(w.openFile(writeBytes(name, bytes)));
        DocumentTab* tab = w.currentTab();
        EXPECT_TRUE(QTest::qWaitFor([&] { return hasEntry(tab); }, 10000));
        return tab;
    }

    bool hasEntry(DocumentTab* tab)
    {
        return window().signatureCache && window().signatureCache->entries.contains(tab);
    }

    // The text of the tab's signature bar; empty without one.
    static QString barText(DocumentTab* tab)
    {
        if (!tab->signatureBar)
            return QString();
        auto* label = tab->signatureBar->findChild<QLabel*>(QStringLiteral("FormBarText"));
        return label ? label->text() : QString();
    }

    static std::string said(const std::function<void()>& act)
    {
        testing::internal::CaptureStdout();
        act();
        return testing::internal::GetCapturedStdout();
    }

    void trustOurs() { writeSetting(Settings::kTrustedCertificates, QStringList{Signed::ourFingerprint()}); }
};

// A certificate-signed document whose signer (and certifier) is named `name`.
QByteArray certifiedBy(const QByteArray& pdf, const QString& name, QString* fingerprint)
{
    QString id;
    QString error;
    if (!WinCrypto::createSelfSigned(name, QString(), QString(), QStringLiteral("pw123456"), &id, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    const auto opened = WinCrypto::openSigner(id, QStringLiteral("pw123456"), &error);
    PdfSigner::Prepared p;
    if (!opened || !PdfSigner::prepare(pdf, Signed::request(2), &p, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    const QByteArray cms = WinCrypto::sign(*opened, p.parts(), QString(), nullptr, &error);
    if (cms.isEmpty() || !PdfSigner::finish(p, cms, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    *fingerprint = sha1Hex(opened->certificate);
    return p.bytes;
}

} // namespace

TEST_F(SignStatus, BarTextsAndLevels)
{
    trustOurs();
    const QByteArray once = Signed::ours(Signed::plainPdf());
    const struct {
        const char* name;
        QByteArray pdf;
        QString text;     // empty: no bar
        const char* look; // the bar's object name
        bool red;
    } cases[] = {
        {"one valid", once, QStringLiteral("<b>Signed and the signature is valid.</b>"), "FormBar", false},
        {"two valid", Signed::ours(once), QStringLiteral("<b>Signed and all signatures are valid.</b>"), "FormBar", false},
        {"one changed", Signed::replaced(once, "(Page 1)", "(Page 9)"),
         QStringLiteral("<b>At least one signature is invalid.</b>"), "FormBar", true},
        {"unknown signer", Fixture::sign(Signed::plainPdf(), Fixture::makeSigningKey(QStringLiteral("Stranger"))),
         QStringLiteral("<b>At least one signature has problems:</b> the signer's identity is unknown or couldn't be checked."),
         "ProtectedBar", false},
        {"only an empty field", Fixture::build(Fixture::formFieldsDoc()), QString(), "", false},
        {"no signature fields", Signed::plainPdf(), QString(), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentTab* tab = open(QString::fromLatin1(c.name) + QStringLiteral(".pdf"), c.pdf);
        ASSERT_TRUE(tab);
        EXPECT_EQ(barText(tab), c.text);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(tab->signatureBar->objectName(), QLatin1String(c.look));
            EXPECT_EQ(tab->signatureBar->styleSheet().contains(QLatin1String("#FBE3E1")), c.red);
            // The bar's button shows the Signatures panel.
            auto* button = tab->signatureBar->findChild<QPushButton*>();
            ASSERT_TRUE(button);
            EXPECT_EQ(button->text(), QStringLiteral("Signature panel"));
            button->click();
            EXPECT_EQ(window().rightRail->currentPanel(), int(SideRail::Signatures));
        }
        // The panel shows the tab in front.
        EXPECT_EQ(window().signaturesPanel->list->topLevelItemCount(), window().signatureStatuses(tab).size());
    }
}

TEST_F(SignStatus, CertifierNameIsEscaped)
{
    QString fingerprint;
    const QByteArray pdf = certifiedBy(Signed::plainPdf(), QStringLiteral("A<B & Co"), &fingerprint);
    ASSERT_FALSE(pdf.isEmpty());
    writeSetting(Settings::kTrustedCertificates, QStringList{fingerprint});
    DocumentTab* tab = open(QStringLiteral("certified.pdf"), pdf);
    EXPECT_EQ(barText(tab), QStringLiteral("Certified by A&lt;B &amp; Co. <b>Signed and the signature is valid.</b>"));
    EXPECT_EQ(window().signaturesPanel->list->topLevelItem(0)->text(0), QStringLiteral("Certified by A<B & Co"));

    // A picture of the window with the bar and the panel, for looking at (QM_SIGN_SHOTS names a
    // folder to keep it in).
    window().resize(1280, 800);
    window().showRailPanel(SideRail::Signatures);
    QApplication::processEvents();
    const QString folder = qEnvironmentVariable("QM_SIGN_SHOTS", dir.path());
    QDir().mkpath(folder);
    const QImage shot = window().grab().toImage();
    EXPECT_TRUE(shot.save(QDir(folder).filePath(QStringLiteral("signatures-panel.png"))));
    EXPECT_TRUE(window().signaturesPanel->isVisible());
}

TEST_F(SignStatus, WhenValidationRuns)
{
    trustOurs();
    const QByteArray pdf = Signed::ours(Signed::plainPdf());
    writeSetting(Settings::kValidateOnOpen, false);
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writeBytes(QStringLiteral("late.pdf"), pdf)));
    DocumentTab* tab = w.currentTab();
    // The refresh of a new tab waits for the next turn of the event loop.
    EXPECT_FALSE(hasEntry(tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasEntry(tab); }, 10000));
    EXPECT_TRUE(w.signatureStatuses(tab).isEmpty());
    EXPECT_TRUE(barText(tab).isEmpty());
    EXPECT_EQ(w.signaturesPanel->emptyNote->text(), QStringLiteral("This document has no signatures."));
    EXPECT_FALSE(w.signaturesPanel->validateButton->isEnabled());

    // A save refreshes without forcing: still nothing.
    ASSERT_TRUE(w.saveTab(tab, false));
    EXPECT_TRUE(w.signatureStatuses(tab).isEmpty());
    // Nor once validation on open is switched on: the tab's signatures were never read, and a
    // save is no reason to read them.
    writeSetting(Settings::kValidateOnOpen, true);
    ASSERT_TRUE(w.saveTab(tab, false));
    EXPECT_TRUE(w.signatureStatuses(tab).isEmpty());
    writeSetting(Settings::kValidateOnOpen, false);

    // "Validate all" forces it (through the panel's signal, as the button would).
    emit w.signaturesPanel->validateRequested();
    ASSERT_EQ(w.signatureStatuses(tab).size(), 1);
    EXPECT_EQ(barText(tab), QStringLiteral("<b>Signed and the signature is valid.</b>"));
    EXPECT_EQ(w.signaturesPanel->list->topLevelItemCount(), 1);

    // With validation on open, a save validates again.
    writeSetting(Settings::kValidateOnOpen, true);
    writeSetting(Settings::kTrustedCertificates, QStringList());
    ASSERT_TRUE(w.saveTab(tab, false));
    ASSERT_EQ(w.signatureStatuses(tab).size(), 1);
    EXPECT_EQ(w.signatureStatuses(tab).first().level, int(SignUi::Unknown));

    // Closing the tab removes its entry.
    w.closeTab(w.tabs->indexOf(tab));
    EXPECT_TRUE(w.signatureCache->entries.isEmpty());
    EXPECT_EQ(w.signaturesPanel->emptyNote->text(), QStringLiteral("No document open."));

    // A document without a path is never validated, even when forced.
    DocumentTab* unsaved = open(QStringLiteral("unsaved.pdf"), pdf);
    unsaved->setFilePath(QString());
    w.refreshSignatures(unsaved, true);
    EXPECT_TRUE(w.signatureStatuses(unsaved).isEmpty());
    EXPECT_TRUE(barText(unsaved).isEmpty());
}

TEST_F(SignStatus, TrustingACertificate)
{
    const QByteArray pdf = Signed::ours(Signed::plainPdf());
    DocumentTab* first = open(QStringLiteral("first.pdf"), pdf);
    DocumentTab* second = open(QStringLiteral("second.pdf"), Signed::ours(pdf));
    MainWindow& w = window();
    ASSERT_EQ(w.signatureStatuses(first).first().level, int(SignUi::Unknown));
    ASSERT_EQ(w.currentTab(), second);

    const SignUi::Status status = w.signatureStatuses(second).first();
    const QString question = SignUi::trustQuestion(status.check);
    EXPECT_TRUE(question.contains(QStringLiteral("SHA-1 fingerprint: ") + Signed::ourFingerprint().toUpper()));
    EXPECT_TRUE(question.startsWith(QStringLiteral("Trust signatures made with this certificate, on this computer?\n\n"
                                                   "Quillmar Sign Test\nIssued by Quillmar Sign Test\n")));
    // The question shows what trust doesn't change: the certificate's dates and uses.
    const QLocale locale;
    EXPECT_TRUE(question.contains(QStringLiteral("\nValid from %1 to %2\nUses: Digital Signature, Non Repudiation, ")
                                      .arg(locale.toString(status.check.validFrom.date(), QLocale::ShortFormat),
                                           locale.toString(status.check.validTo.date(), QLocale::ShortFormat))))
        << question.toStdString();

    // Test mode asks nothing; the list gains the fingerprint once, in lower case.
    writeSetting(Settings::kTrustedCertificates, QStringList{QStringLiteral("00ff")});
    std::string notes;
    {
        ModalWatch watch;
        notes = said([&] {
            w.trustSignatureCertificate(0);
            w.trustSignatureCertificate(0);
        });
        EXPECT_TRUE(watch.titles.isEmpty());
    }
    EXPECT_EQ(readSetting(Settings::kTrustedCertificates).toStringList(),
              (QStringList{QStringLiteral("00ff"), Signed::ourFingerprint().toLower()}));
    EXPECT_NE(notes.find("NOTE<<You trust Quillmar Sign Test's certificate now.>>"), std::string::npos) << notes;
    // Every tab with an entry shows the new trust, the one behind too.
    EXPECT_EQ(w.signatureStatuses(first).first().level, int(SignUi::Valid));
    EXPECT_EQ(barText(first), QStringLiteral("<b>Signed and the signature is valid.</b>"));
    EXPECT_EQ(barText(second), QStringLiteral("<b>Signed and all signatures are valid.</b>"));
    EXPECT_FALSE(w.signaturesPanel->trustButton->isEnabled());

    // Positions outside the list do nothing.
    w.trustSignatureCertificate(5);
    w.trustSignatureCertificate(-1);
    EXPECT_EQ(readSetting(Settings::kTrustedCertificates).toStringList().size(), 2);

    // Outside test mode the question is asked, and No changes nothing.
    writeSetting(Settings::kTrustedCertificates, QStringList());
    {
        InteractiveScope interactive;
        QString text;
        QString title;
        answerNextBox(QMessageBox::No, &text, &title);
        w.trustSignatureCertificate(0);
        EXPECT_EQ(title, QStringLiteral("Trust certificate"));
        EXPECT_EQ(text, question);
    }
    EXPECT_TRUE(readSetting(Settings::kTrustedCertificates).toStringList().isEmpty());
}

// Removing hidden information takes the signatures out of the open document: the bar that spoke
// of them goes at once, not at the next save, and comes back when the removal is undone.
TEST_F(SignStatus, RemovedSignaturesTakeTheirBarWithThem)
{
    DocumentTab* tab = open(QStringLiteral("signed.pdf"), Signed::ours(Signed::plainPdf()));
    MainWindow& w = window();
    const QString problems = QStringLiteral("<b>At least one signature has problems:</b> the signer's identity is unknown "
                                            "or couldn't be checked.");
    ASSERT_EQ(barText(tab), problems);

    said([&] { ASSERT_TRUE(w.runSanitize(tab, Redactor::SanitizeOptions())); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return barText(tab).isEmpty(); }, 5000)) << barText(tab).toStdString();
    EXPECT_TRUE(w.signatureStatuses(tab).isEmpty());

    tab->undoStack->undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return barText(tab) == problems; }, 5000)) << barText(tab).toStdString();
    EXPECT_EQ(w.signatureStatuses(tab).size(), 1);
}

TEST_F(SignStatus, SignedVersions)
{
    trustOurs();
    const QByteArray once = Signed::ours(Signed::plainPdf());
    const QByteArray twice = Signed::ours(once);
    DocumentTab* tab = open(QStringLiteral("contract.pdf"), twice);
    MainWindow& w = window();
    QList<SignUi::Status> statuses = w.signatureStatuses(tab);
    ASSERT_EQ(statuses.size(), 2);
    // The signer's name goes into the file name with its slash made harmless.
    for (SignUi::Status& s : statuses)
        s.signer = QStringLiteral("R&D/Sales");
    w.signatureCache->entries.insert(tab, statuses);

    w.openSignedVersion(0);
    DocumentTab* version = w.currentTab();
    ASSERT_NE(version, tab);
    const QString path = version->filePath;
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("contract (as signed by R&D_Sales).pdf"));
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).fileName(), QStringLiteral("Quillmar signed versions"));
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Byte for byte the first revision, which pdfsig sees as wholly signed.
    const QByteArray written = readFile(path);
    EXPECT_EQ(written.size(), statuses[0].info.signedEnd);
    EXPECT_TRUE(once.startsWith(written));
    const Witness::Run cmp = Witness::run(QStringLiteral("cmp"), {QStringLiteral("-n"), QString::number(written.size()),
                                                                  path, dir.filePath(QStringLiteral("contract.pdf"))});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output.toStdString();
    const Witness::Run sig = Witness::run(QStringLiteral("pdfsig"), {path});
    EXPECT_TRUE(sig.output.contains(QLatin1String("Total document signed"))) << sig.output.toStdString();
    EXPECT_EQ(Witness::signatureValidations(path), QStringList{QStringLiteral("Signature is Valid.")});

    // Again: the file is replaced and its tab comes to the front; no second tab.
    const int count = w.tabs->count();
    w.tabs->setCurrentWidget(tab);
    w.openSignedVersion(0);
    EXPECT_EQ(w.tabs->count(), count);
    EXPECT_EQ(w.currentTab(), version);

    // A link planted under the name is replaced, never followed.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.pdf"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    w.tabs->setCurrentWidget(tab);
    w.openSignedVersion(0);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_FALSE(QFile::exists(elsewhere));
    EXPECT_EQ(readFile(path), written);

    // A folder in the way: the write fails and says so.
    w.tabs->setCurrentWidget(tab);
    const QString secondPath = SignUi::signedVersionPath(QStringLiteral("contract"), QStringLiteral("R&D/Sales"));
    ASSERT_EQ(secondPath, path);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/x")));
    const std::string notes = said([&] { w.openSignedVersion(1); });
    EXPECT_NE(notes.find("NOTE<<The signed version couldn't be written.>>"), std::string::npos) << notes;

    // Empty fields and positions outside the list do nothing.
    const int before = w.tabs->count();
    w.openSignedVersion(7);
    EXPECT_EQ(w.tabs->count(), before);
}
