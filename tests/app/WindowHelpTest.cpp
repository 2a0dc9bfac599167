#include "WindowTestSupport.h"

#include "Legal.h"
#include "MainWindow.h"
#include "Settings.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

namespace {

using WindowHelp = WindowTest;

// Hands every modal dialog that shows while it lives to `answer`, one call per dialog, and keeps
// their titles. The answer runs from the event loop, so a dialog it opens runs its own exec().
class ModalWatch {
public:
    explicit ModalWatch(std::function<void(QDialog*)> answer)
        : m_answer(std::move(answer))
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == m_last)
                return;
            m_last = dialog;
            titles << dialog->windowTitle();
            m_answer(dialog);
        });
        m_poll.start();
    }
    QStringList titles;

private:
    std::function<void(QDialog*)> m_answer;
    QTimer m_poll;
    QPointer<QDialog> m_last;
};

QPushButton* buttonNamed(QDialog* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The shown tab's title and whether its text is the built-in one, as HTML.
QString shownTab(QDialog* dialog)
{
    auto* tabs = dialog->findChild<QTabWidget*>();
    if (!tabs)
        return QString();
    auto* browser = qobject_cast<QTextBrowser*>(tabs->currentWidget());
    const QString expected = Legal::toHtml(tabs->currentIndex() == 0 ? Legal::terms() : Legal::privacy());
    QTextBrowser reference;
    reference.setHtml(expected);
    const bool same = browser && !browser->openExternalLinks() && !browser->openLinks()
        && browser->toPlainText() == reference.toPlainText() && !expected.isEmpty();
    return tabs->tabText(tabs->currentIndex()) + (same ? QString() : QStringLiteral(" (wrong text)"));
}

TEST_F(WindowHelp, LegalCommandShowsTheTermsToRead)
{
    MainWindow& w = window();
    QString tab;
    bool onlyClose = false;
    ModalWatch watch([&](QDialog* dialog) {
        tab = shownTab(dialog);
        auto* box = dialog->findChild<QDialogButtonBox*>();
        onlyClose = box && box->buttons().size() == 1 && box->button(QDialogButtonBox::Close);
        dialog->reject();
    });
    w.commandById("help.legal")->trigger();
    EXPECT_EQ(watch.titles, QStringList({"Terms and Privacy"}));
    EXPECT_EQ(tab, QStringLiteral("Terms of Use"));
    EXPECT_TRUE(onlyClose);
}

// The about box names the version and what the program is really built with, and opens each
// legal text from its buttons.
TEST_F(WindowHelp, AboutBoxNamesTheComponentsAndOpensTheTexts)
{
    MainWindow& w = window();
    QString about;
    QStringList tabs;
    int step = 0;
    ModalWatch watch([&](QDialog* dialog) {
        switch (step++) {
        case 0:
        case 2:
            if (step == 1) {
                for (QLabel* label : dialog->findChildren<QLabel*>())
                    about += label->text();
            }
            // Clicked from the event loop: the legal dialog it opens runs its own exec().
            QTimer::singleShot(0, dialog, [dialog, step] {
                buttonNamed(dialog, step == 1 ? QStringLiteral("Terms of Use") : QStringLiteral("Privacy Policy"))
                    ->click();
            });
            break;
        case 1:
        case 3:
            tabs << shownTab(dialog);
            dialog->reject();
            break;
        default:
            dialog->reject();
        }
    });
    w.commandById("help.about")->trigger();
    EXPECT_EQ(watch.titles, QStringList({"About Quillmar", "Terms and Privacy", "About Quillmar",
                                         "Terms and Privacy", "About Quillmar"}));
    EXPECT_EQ(tabs, QStringList({"Terms of Use", "Privacy Policy"}));
    EXPECT_TRUE(about.contains(QStringLiteral("Version 0.9.10 Beta<br>")));
    EXPECT_TRUE(about.contains(QStringLiteral("Qt %1 ").arg(QString::fromLatin1(qVersion()))));
    for (const char* linked : {"MuPDF", "QPDF", "OpenSSL", "HarfBuzz", "AGPL v3 or later", "Support: "})
        EXPECT_TRUE(about.contains(QLatin1String(linked))) << linked;
    // Not part of the program today.
    for (const char* absent : {"PDFium", "ZXing", "minizip", "Tesseract"})
        EXPECT_FALSE(about.contains(QLatin1String(absent), Qt::CaseInsensitive)) << absent;
}

// The first-start notice: shown while the agreed terms are older than version 6, only outside
// test mode; agreeing stores 6, quitting stores nothing and tells the caller to end the run.
TEST_F(WindowHelp, FirstStartNotice)
{
    struct Case {
        const char* name;
        int stored;
        bool interactive;
        const char* answer;   // null: the notice must not show
        int storedAfter;
        bool quits;
    };
    const Case cases[] = {
        {"agree", 5, true, "I agree", 6, false},
        {"quit", 0, true, "Quit", 0, true},
        {"escape", 5, true, "", 5, true},
        {"agreed already", 6, true, nullptr, 6, false},
        {"agreed to a later version", 7, true, nullptr, 7, false},
        {"test mode", 0, false, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made.reset();
        writeSetting(Settings::kAcceptedTerms, c.stored);
        MainWindow& w = window();
        QString intro;
        bool primary = false;
        ModalWatch watch([&](QDialog* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                intro += label->text();
            QPushButton* agree = buttonNamed(dialog, QStringLiteral("I agree"));
            primary = agree && agree->objectName() == QLatin1String("Primary") && shownTab(dialog) == "Terms of Use";
            if (c.answer && *c.answer)
                buttonNamed(dialog, QString::fromUtf8(c.answer))->click();
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        bool agreed = false;
        {
            std::optional<InteractiveScope> interactive;
            if (c.interactive)
                interactive.emplace();
            agreed = w.showFirstStartNotice();
        }
        // Declining is told to the caller, which opens nothing and ends the run.
        EXPECT_EQ(agreed, !c.quits);
        EXPECT_EQ(watch.titles, c.answer ? QStringList({"Welcome to Quillmar"}) : QStringList());
        if (c.answer) {
            EXPECT_TRUE(intro.startsWith(QStringLiteral("<b>Before you start:</b>")));
            EXPECT_TRUE(primary);
        }
        EXPECT_EQ(readSetting(Settings::kAcceptedTerms).toInt(), c.storedAfter);
        // No quit is left waiting for a later event loop, where a dialog's loop could swallow it.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(200);
        EXPECT_EQ(QCoreApplication::exec(), 1);
    }
}

} // namespace
