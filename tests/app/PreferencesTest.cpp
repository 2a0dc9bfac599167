/*
 * Checks the preferences dialog by itself and then from the main window, along with the tools
 * panel, its tasks and the document properties. The dialog loads the store as it is built, so a
 * test writes its settings first; what is changed in the widgets reaches the store through save,
 * Apply or OK. From the window the dialog is modal: a handler is queued with answerNextModal, runs
 * while showPreferences waits, and has to close the dialog so that the call returns. Static
 * switches set on the way are put back, as they would outlast the test.
 */
#include "PreferencesDialog.h"

#include "ReadAloud.h"
#include "SpeechEngine.h"

#include "AllToolsPanel.h"
#include "DocPropertiesDialog.h"
#include "DocumentTab.h"
#include "DocumentView.h"
#include "Identity.h"
#include "MainWindow.h"
#include "Platform.h"
#include "Settings.h"
#include "SideRail.h"
#include "Theme.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A settings store of its own, and every category listed.
class Preferences : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Static, so it holds for each dialog built in this process until TearDown clears it.
        // GoogleTest runs TearDown even after a failed ASSERT in the test body.
        PreferencesDialog::s_everyCategory = true;
    }
    void TearDown() override
    {
        PreferencesDialog::s_everyCategory = false;
        WindowTest::TearDown();
    }
};

// Compares the whole text, the ellipsis included, so a button renamed in the dialog has to be
// renamed in the tests too. Gives null when nothing matches.
QPushButton* button(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Finds a standard button by its kind, so its text, which can follow the desktop's language, does
// not matter. Null when the dialog has no button box or the box lacks that button.
QPushButton* boxButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

// The text has to match a single label in full; part of a note is not found.
bool hasNote(QWidget* dialog, const QString& text)
{
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == text)
            return true;
    }
    return false;
}

// Leaves out hidden rows, which count() still includes, so the result is what the user sees.
QStringList listed(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        if (!list->isRowHidden(i))
            texts << list->item(i)->text();
    }
    return texts;
}

// Gives each item as text=data, such as "Dark=dark". An item whose data is empty ends in the
// equals sign, as "Linux default voice=" does.
QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i) + QLatin1Char('=') + box->itemData(i).toString();
    return texts;
}

// Chooses by the stored value, not by the text shown. findData gives -1 for an unknown value; the
// ASSERT then leaves this helper only, with the box unchanged, and the test goes on.
void select(QComboBox* box, const QString& value)
{
    const int index = box->findData(value);
    ASSERT_GE(index, 0) << value.toStdString();
    box->setCurrentIndex(index);
}

// A speech engine that offers two voices and says nothing.
class TwoVoices : public SpeechEngine {
public:
    using SpeechEngine::SpeechEngine;
    // Ready from the start, so the voices can be asked for as soon as the engine exists.
    State state() const override { return Ready; }
    QString errorString() const override { return {}; }
    void say(const QString&) override {}
    void stop() override {}
    void pause() override {}
    void resume() override {}
    QStringList voices() const override { return {"Alice", "Bob"}; }
    void setVoice(int) override {}
    void setRate(double) override {}
    void setVolume(double) override {}
};

} // namespace

// A fresh store shows every key's default, with General current.
TEST_F(Preferences, FreshStoreShowsTheDefaults)
{
    // The list holds the names of the voices. There is no parent, so the dialog belongs to this
    // scope alone.
    PreferencesDialog d({"Alice", "Bob"}, nullptr);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(d.categories->objectName(), QStringLiteral("PrefCategories"));
    // Categories and pages run in parallel, row for page, so both counts have to change together
    // when a category is added.
    EXPECT_EQ(d.categories->count(), 10);
    EXPECT_EQ(d.pages->count(), 10);
    EXPECT_EQ(listed(d.categories), (QStringList{"General", "Documents", "Page Display", "Accessibility", "Reading",
                                                 "Commenting", "Identity", "Signatures", "Security (Enhanced)",
                                                 "Updater"}));
    EXPECT_EQ(d.categories->currentRow(), 0);
    EXPECT_EQ(d.pages->currentIndex(), 0);

    EXPECT_EQ(d.themeBox->currentData().toString(), QStringLiteral("dark"));
    EXPECT_EQ(items(d.themeBox), (QStringList{"Dark=dark", "Light=light", "Use the Linux setting=system"}));
    EXPECT_EQ(d.zoomBox->currentData().toString(), QStringLiteral("automatic"));
    EXPECT_EQ(d.zoomBox->count(), 11);
    EXPECT_EQ(d.layoutBox->currentData().toString(), QStringLiteral("singleScrolling"));
    EXPECT_TRUE(d.pageLabels->isChecked());
    EXPECT_TRUE(d.reopen->isChecked());
    EXPECT_EQ(d.maxRecent->value(), 20);
    EXPECT_EQ(d.textSize->currentText(), QStringLiteral("Normal (100%)"));
    EXPECT_FALSE(d.strongFocus->isChecked());
    // The first item stands for the system's own voice and has an empty text as its value.
    EXPECT_EQ(items(d.voiceBox), (QStringList{"Linux default voice=", "Alice=Alice", "Bob=Bob"}));
    EXPECT_EQ(d.voiceBox->currentIndex(), 0);
    EXPECT_EQ(d.rate->value(), 0);
    EXPECT_EQ(d.volume->value(), 80);
    EXPECT_EQ(d.protectedView->currentData().toString(), QStringLiteral("internet"));
    EXPECT_EQ(d.author->text(), readSetting(Settings::kAuthor).toString());
    // One field for each identity entry. The sizes are asserted first because first() and last()
    // below need a list that is not empty.
    ASSERT_EQ(d.identityFields.size(), Identity::entries().size());
    for (QLineEdit* field : d.identityFields)
        EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(d.checkUpdates->isChecked());
    EXPECT_FALSE(d.timestampOn->isChecked());
    EXPECT_EQ(d.timestampServer->currentData().toString(), QStringLiteral("sectigo"));
    EXPECT_TRUE(d.serverAddress->text().isEmpty());
    EXPECT_TRUE(d.validateOnOpen->isChecked());
    EXPECT_EQ(d.trusted->count(), 0);
    // The system answers on a worker thread.
    const QString status = Platform::isDefaultPdfApp() ? QStringLiteral("Quillmar opens your PDF files.")
                                                       : QStringLiteral("Another app opens your PDF files.");
    // The label gets its text only after the answer is back, so the test waits up to ten seconds.
    // Which of the two texts is right depends on the machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.defaultStatus->text() == status; }, 10000)) << d.defaultStatus->text().toStdString();

    // The object names others look for.
    EXPECT_EQ(d.findChild<QCheckBox*>("TimestampOn"), d.timestampOn);
    EXPECT_EQ(d.findChild<QListWidget*>("TrustedCertificates"), d.trusted);
    EXPECT_EQ(d.findChild<QLineEdit*>("identity_firstName"), d.identityFields.first());
    EXPECT_EQ(d.findChild<QLineEdit*>("identity_email"), d.identityFields.last());
    EXPECT_TRUE(hasNote(&d, "Many commands have keyboard shortcuts; see the menu. F6 moves between panels."));
    EXPECT_TRUE(hasNote(&d, "Linux may ask you to confirm the change. Quillmar also appears in \"Open With\" for PDF "
                            "files."));
}

// A page is listed once its feature exists: every one now, Signatures too (signing has landed, and
// the sign dialog and the trust question send the user there).
TEST_F(Preferences, PagesOfExistingFeaturesAreListed)
{
    // Takes back what the fixture set, to see the list without the switch.
    PreferencesDialog::s_everyCategory = false;
    PreferencesDialog d({}, nullptr);
    EXPECT_EQ(listed(d.categories), (QStringList{"General", "Documents", "Page Display", "Accessibility", "Reading",
                                                 "Commenting", "Identity", "Signatures", "Security (Enhanced)",
                                                 "Updater"}));
    d.showCategory(QStringLiteral("sig"));
    EXPECT_EQ(d.categories->currentItem()->text(), QStringLiteral("Signatures"));
    // The page in front has to be the one that holds the certificates, not just a row with the
    // right name.
    EXPECT_EQ(d.pages->currentWidget()->findChild<QListWidget*>(QStringLiteral("TrustedCertificates")), d.trusted);
    d.showCategory(QStringLiteral("s"));
    EXPECT_EQ(d.categories->currentItem()->text(), QStringLiteral("Security (Enhanced)"));
}

// Stored values that no item matches show the first item, numbers are clamped, and OK stores
// what shows.
TEST_F(Preferences, UnmatchedValuesShowTheFirstItemAndAreStoredSo)
{
    // Several values are near misses: "Light" and "Custom" differ from an item in case only, and
    // 110 lies between the text sizes 100 and 125. None of them is rounded or matched loosely.
    writeSetting(Settings::kTheme, "Light");
    writeSetting(Settings::kDefaultZoom, "100");
    writeSetting(Settings::kFontPercent, 110);
    writeSetting(Settings::kMaxRecent, 500);
    writeSetting(Settings::kVoice, "Nobody");
    writeSetting(Settings::kProtectedView, "always");
    writeSetting(Settings::kTimestampServer, "Custom");
    writeSetting(Settings::kVolume, 300);
    PreferencesDialog d({"Alice"}, nullptr);
    EXPECT_EQ(d.themeBox->currentText(), QStringLiteral("Dark"));
    EXPECT_EQ(d.zoomBox->currentText(), QStringLiteral("Automatic"));
    EXPECT_EQ(d.textSize->currentText(), QStringLiteral("Normal (100%)"));
    // 500 is cut to 100, and the volume of 300 to 100 as well. OK then stores the cut numbers over
    // the old ones.
    EXPECT_EQ(d.maxRecent->value(), 100);
    EXPECT_EQ(d.voiceBox->currentText(), QStringLiteral("Linux default voice"));
    EXPECT_EQ(d.volume->value(), 100);

    // The spy counts from here on. The click saves and sends the signal before it returns, so no
    // waiting is needed.
    QSignalSpy applied(&d, &PreferencesDialog::applied);
    boxButton(&d, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(applied.size(), 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(readSetting(Settings::kTheme).toString(), QStringLiteral("dark"));
    EXPECT_EQ(readSetting(Settings::kDefaultZoom).toString(), QStringLiteral("automatic"));
    EXPECT_EQ(readSetting(Settings::kFontPercent).toInt(), 100);
    EXPECT_EQ(readSetting(Settings::kMaxRecent).toInt(), 100);
    EXPECT_EQ(readSetting(Settings::kVoice).toString(), QString());
    EXPECT_EQ(readSetting(Settings::kProtectedView).toString(), QStringLiteral("internet"));
    EXPECT_EQ(readSetting(Settings::kTimestampServer).toString(), QStringLiteral("sectigo"));
    EXPECT_EQ(readSetting(Settings::kVolume).toInt(), 100);
}

// Stored values that match are shown, and a save stores them unchanged, trimmed where texts are.
TEST_F(Preferences, SavedValuesRoundTripAndTextsAreTrimmed)
{
    writeSetting(Settings::kTheme, "system");
    writeSetting(Settings::kDefaultZoom, "125");
    writeSetting(Settings::kDefaultLayout, "twoPages");
    // Written as text on purpose of the check: an INI file gives numbers back as text, so the box
    // has to find its item for "150" as well as for 150.
    writeSetting(Settings::kFontPercent, "150");
    writeSetting(Settings::kVoice, "Bob");
    writeSetting(Settings::kRate, -4);
    writeSetting(Settings::kPageLabels, false);
    // An identity value is stored under "identity/" and the name of its entry; the field's object
    // name has an underscore in place of the slash.
    QSettings().setValue("identity/city", "Oslo");
    PreferencesDialog d({"Alice", "Bob"}, nullptr);
    EXPECT_EQ(d.themeBox->currentText(), QStringLiteral("Use the Linux setting"));
    EXPECT_EQ(d.zoomBox->currentText(), QStringLiteral("125%"));
    EXPECT_EQ(d.layoutBox->currentText(), QStringLiteral("Two pages"));
    EXPECT_EQ(d.textSize->currentText(), QStringLiteral("Largest (150%)"));
    EXPECT_EQ(d.voiceBox->currentText(), QStringLiteral("Bob"));
    EXPECT_EQ(d.rate->value(), -4);
    EXPECT_FALSE(d.pageLabels->isChecked());
    EXPECT_EQ(d.findChild<QLineEdit*>("identity_city")->text(), QStringLiteral("Oslo"));

    // The blanks and the tab at the ends go; the blank inside the name stays.
    d.author->setText(QStringLiteral("  Ann Lee \t"));
    // Nothing but blanks, so an empty text is stored.
    d.findChild<QLineEdit*>("identity_firstName")->setText(QStringLiteral("   "));
    d.findChild<QLineEdit*>("identity_email")->setText(QStringLiteral(" ann@example.org "));
    d.serverAddress->setText(QStringLiteral(" http://ts.example.org "));
    // One save writes all the pages, including the values that were only loaded; those are
    // compared below as well.
    d.save();
    EXPECT_EQ(readSetting(Settings::kAuthor).toString(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(QSettings().value("identity/firstName").toString(), QString());
    EXPECT_EQ(QSettings().value("identity/email").toString(), QStringLiteral("ann@example.org"));
    EXPECT_EQ(readSetting(Settings::kTimestampCustomUrl).toString(), QStringLiteral("http://ts.example.org"));
    // What comes back is the item's value, "system", and not its text, "Use the Linux setting".
    EXPECT_EQ(readSetting(Settings::kTheme).toString(), QStringLiteral("system"));
    EXPECT_EQ(readSetting(Settings::kDefaultZoom).toString(), QStringLiteral("125"));
    EXPECT_EQ(readSetting(Settings::kDefaultLayout).toString(), QStringLiteral("twoPages"));
    EXPECT_EQ(readSetting(Settings::kFontPercent).toInt(), 150);
    EXPECT_EQ(readSetting(Settings::kVoice).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(readSetting(Settings::kRate).toInt(), -4);
    EXPECT_FALSE(readSetting(Settings::kPageLabels).toBool());
}

// Every key is written on a save, changed or not.
TEST_F(Preferences, SaveWritesEveryKey)
{
    // The store starts empty, so the keys found afterwards come from this one save. A default that
    // was skipped would be absent.
    PreferencesDialog d({}, nullptr);
    d.save();
    QSettings store;
    QStringList keys = store.allKeys();
    keys.sort();
    // The two lists have to be equal, so a setting added to the dialog has to be added here too.
    QStringList expected = {"General/theme", "pageDisplay/defaultZoom", "pageDisplay/defaultLayout",
                            "pageDisplay/useLogicalPageNumbers", "documents/reopenAtLastPage", "documents/maxRecent",
                            "accessibility/fontPercent", "accessibility/strongFocus", "readAloud/voice",
                            "readAloud/rate", "readAloud/volume", "security/protectedView", "commenting/author",
                            "General/checkUpdates", "signatures/timestamp", "signatures/timestampServer",
                            "signatures/timestampCustomUrl", "signatures/validateOnOpen",
                            "signatures/trustedCertificates"};
    // These keys come from the same entries as the fields, so a new identity entry needs no change
    // here.
    for (const auto& entry : Identity::entries())
        expected << QStringLiteral("identity/") + entry.first;
    // Both lists are sorted, so only the keys count and not the order they are given in.
    expected.sort();
    EXPECT_EQ(keys, expected);
}

// Trusted texts show in upper case and are stored in lower case; removing one counts only when
// the dialog is saved.
TEST_F(Preferences, TrustedListIsUpperCaseShownAndLowerCaseStored)
{
    writeSetting(Settings::kTrustedCertificates, QStringList{"ab12cd", "Ef34"});
    {
        PreferencesDialog d({}, nullptr);
        ASSERT_EQ(d.trusted->count(), 2);
        EXPECT_EQ(d.trusted->item(0)->text(), QStringLiteral("AB12CD"));
        EXPECT_EQ(d.trusted->item(1)->text(), QStringLiteral("EF34"));
        // Without a current item nothing goes, and the button says so.
        d.trusted->setCurrentRow(-1);
        EXPECT_FALSE(button(&d, "Stop trusting")->isEnabled());
        // click() does nothing on a disabled button, so both rows stay.
        button(&d, "Stop trusting")->click();
        EXPECT_EQ(d.trusted->count(), 2);
        d.trusted->setCurrentRow(0);
        EXPECT_TRUE(button(&d, "Stop trusting")->isEnabled());
        button(&d, "Stop trusting")->click();
        EXPECT_EQ(d.trusted->count(), 1);
        // The row is set by hand, so the test does not depend on which one the list makes current
        // after a removal.
        d.trusted->setCurrentRow(0);
        button(&d, "Stop trusting")->click();
        EXPECT_EQ(d.trusted->count(), 0);
        EXPECT_FALSE(button(&d, "Stop trusting")->isEnabled());
        QSignalSpy applied(&d, &PreferencesDialog::applied);
        // The widget's list is empty by now, yet Cancel has to leave both entries in the store, in
        // the mixed case they were written in.
        boxButton(&d, QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_EQ(applied.size(), 0);
        EXPECT_EQ(readSetting(Settings::kTrustedCertificates).toStringList(), (QStringList{"ab12cd", "Ef34"}));
    }
    // A new dialog is needed, since the list in the first one was emptied. Its save changes "Ef34"
    // to "ef34" and leaves "ab12cd" as it was.
    PreferencesDialog d({}, nullptr);
    d.save();
    EXPECT_EQ(readSetting(Settings::kTrustedCertificates).toStringList(), (QStringList{"ab12cd", "ef34"}));
    // An empty list offers nothing to stop trusting.
    writeSetting(Settings::kTrustedCertificates, QStringList());
    PreferencesDialog empty({}, nullptr);
    EXPECT_FALSE(button(&empty, "Stop trusting")->isEnabled());
}

// Apply writes and stays open; a later Cancel keeps what was applied. `applied` comes once per
// Apply or OK.
TEST_F(Preferences, ApplyThenCancelKeepsTheAppliedValues)
{
    PreferencesDialog d({}, nullptr);
    QSignalSpy applied(&d, &PreferencesDialog::applied);
    select(d.themeBox, "light");
    boxButton(&d, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(applied.size(), 1);
    EXPECT_EQ(readSetting(Settings::kTheme).toString(), QStringLiteral("light"));
    // Nothing has changed since the first Apply, and the signal still comes: listeners have to
    // cope with being told the same values twice.
    boxButton(&d, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(applied.size(), 2);
    // Changed after the last Apply, so Cancel drops it and the zoom stays at its default.
    select(d.zoomBox, "fitWidth");
    boxButton(&d, QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(applied.size(), 2);
    EXPECT_EQ(readSetting(Settings::kTheme).toString(), QStringLiteral("light"));
    EXPECT_EQ(readSetting(Settings::kDefaultZoom).toString(), QStringLiteral("automatic"));
}

// A category is chosen by the start of its text, in any case; the last match wins.
TEST_F(Preferences, ShowCategoryByTheStartOfItsText)
{
    // The cases share one dialog, so their order matters: "x" fits nothing and leaves the row that
    // "PAGE" chose. "S" fits Signatures and Security (Enhanced), and the later one is taken. The
    // empty text fits each category and so ends at the last, Updater.
    const struct {
        const char* name;
        const char* current;
    } cases[] = {
        {"sig", "Signatures"},     {"S", "Security (Enhanced)"}, {"identity", "Identity"}, {"PAGE", "Page Display"},
        {"x", "Page Display"},     {"", "Updater"},
    };
    PreferencesDialog d({}, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.showCategory(QString::fromLatin1(c.name));
        EXPECT_EQ(d.categories->currentItem()->text(), QString::fromLatin1(c.current));
        // The page shown has to follow the row, also when the row is set by code and not by a
        // click.
        EXPECT_EQ(d.pages->currentIndex(), d.categories->currentRow());
    }
}

// The server box needs the tick box; the address field needs it and "Another server…".
TEST_F(Preferences, TimestampControlsFollowTheTickBoxAndServer)
{
    writeSetting(Settings::kTimestampServer, "custom");
    PreferencesDialog d({}, nullptr);
    EXPECT_EQ(d.timestampServer->currentText(), QStringLiteral("Another server…"));
    // The tick box is off in a fresh store, which disables both controls although the stored
    // server is "custom".
    EXPECT_FALSE(d.timestampServer->isEnabled());
    EXPECT_FALSE(d.serverAddress->isEnabled());
    d.timestampOn->setChecked(true);
    EXPECT_TRUE(d.timestampServer->isEnabled());
    EXPECT_TRUE(d.serverAddress->isEnabled());
    // A listed server needs no address, so only the field is disabled; the box stays usable for
    // changing back.
    select(d.timestampServer, "sectigo");
    EXPECT_TRUE(d.timestampServer->isEnabled());
    EXPECT_FALSE(d.serverAddress->isEnabled());
    EXPECT_TRUE(d.timestampServer->currentText().startsWith(QStringLiteral("Sectigo (")));
    select(d.timestampServer, "custom");
    EXPECT_TRUE(d.serverAddress->isEnabled());
    // The server is still "custom" here, so it is the tick box alone that disables both.
    d.timestampOn->setChecked(false);
    EXPECT_FALSE(d.timestampServer->isEnabled());
    EXPECT_FALSE(d.serverAddress->isEnabled());

    // A store that has them on shows them enabled as loaded.
    writeSetting(Settings::kTimestampOn, true);
    // Nothing is clicked in this dialog: the enabled state has to come from loading alone, without
    // a change by the user.
    PreferencesDialog on({}, nullptr);
    EXPECT_TRUE(on.timestampServer->isEnabled());
    EXPECT_TRUE(on.serverAddress->isEnabled());
}

// The two request buttons only emit.
TEST_F(Preferences, RequestButtonsEmit)
{
    PreferencesDialog d({}, nullptr);
    QSignalSpy makeDefault(&d, &PreferencesDialog::makeDefaultRequested);
    QSignalSpy checkNow(&d, &PreferencesDialog::checkUpdatesNow);
    // Only the spies are connected to this dialog, so the clicks start neither a change of the
    // default app nor a check for updates.
    button(&d, "Make Quillmar the default PDF app…")->click();
    button(&d, "Check now")->click();
    EXPECT_EQ(makeDefault.size(), 1);
    EXPECT_EQ(checkNow.size(), 1);
}

// --- In the window ------------------------------------------------------------------------------

// The three commands, the splitter's order and the panel's tasks.
TEST_F(Preferences, WindowHasTheToolsPanelLeftOfTheTabs)
{
    MainWindow& w = window();
    auto* splitter = qobject_cast<QSplitter*>(w.centralWidget());
    ASSERT_TRUE(splitter);
    // The indexes used below rely on three widgets, so a different count ends the test here.
    ASSERT_EQ(splitter->count(), 3);
    EXPECT_EQ(splitter->widget(0), w.toolsPanel);
    EXPECT_EQ(splitter->widget(1), w.tabs);
    EXPECT_EQ(splitter->widget(2), w.rightRail);
    EXPECT_EQ(w.toolsPanel->sizePolicy().horizontalStretch(), 0);
    EXPECT_EQ(w.tabs->sizePolicy().horizontalStretch(), 1);
    EXPECT_EQ(w.rightRail->sizePolicy().horizontalStretch(), 0);
    // The tabs take what the window gives; the panel keeps at least its own width.
    const QList<int> sizes = splitter->sizes();
    EXPECT_GE(sizes.at(0), 220);
    EXPECT_GT(sizes.at(1), sizes.at(0));

    QAction* tools = w.commandById("view.toolsPanel");
    ASSERT_TRUE(tools);
    EXPECT_TRUE(tools->isChecked());
    // isVisible is true only while the window itself shows, so this check needs a window that is
    // on screen.
    EXPECT_TRUE(w.toolsPanel->isVisible());
    // Each trigger flips the command's tick, and the panel follows it.
    tools->trigger();
    EXPECT_FALSE(w.toolsPanel->isVisible());
    tools->trigger();
    EXPECT_TRUE(w.toolsPanel->isVisible());

    ASSERT_TRUE(w.commandById("file.properties"));
    EXPECT_TRUE(w.documentCommands.contains(w.commandById("file.properties")));
    QAction* preferences = w.commandById("edit.preferences");
    ASSERT_TRUE(preferences);
    // The order counts: a menu shows the first shortcut, Ctrl+K.
    EXPECT_EQ(preferences->shortcuts(), (QList<QKeySequence>{QKeySequence("Ctrl+K"), QKeySequence("Ctrl+,")}));
    EXPECT_EQ(preferences->menuRole(), QAction::PreferencesRole);

    // The panel lists the tasks the window starts, and those that are coming soon.
    for (const QString& id : MainWindow::toolTaskIds()) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_TRUE(AllToolsPanel::implementedIds().contains(id));
        bool listed = false;
        // The iterator goes through the items at every depth, so a task nested under a group is
        // found too. The local flag hides the helper function of the same name.
        for (QTreeWidgetItemIterator it(w.toolsPanel); *it; ++it)
            listed = listed || (*it)->data(0, Qt::UserRole).toString() == id;
        EXPECT_TRUE(listed);
    }
}

// Read mode and full screen hide the panel; leaving them shows it only while its command is on.
TEST_F(Preferences, ReadModeHidesThePanelUntilItsCommandAsks)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    // The command stays ticked through both modes, which is why the panel comes back after each of
    // them.
    w.setReadMode(true);
    EXPECT_FALSE(w.toolsPanel->isVisible());
    w.setReadMode(false);
    EXPECT_TRUE(w.toolsPanel->isVisible());
    w.setFullScreenMode(true);
    EXPECT_FALSE(w.toolsPanel->isVisible());
    w.setFullScreenMode(false);
    EXPECT_TRUE(w.toolsPanel->isVisible());

    // Turns the command off before read mode starts. Leaving the mode has to follow the command
    // and not simply show again what it hid.
    w.commandById("view.toolsPanel")->trigger();
    w.setReadMode(true);
    w.setReadMode(false);
    EXPECT_FALSE(w.toolsPanel->isVisible());
}

// F6 visits the panel first while it shows.
TEST_F(Preferences, NextPaneVisitsThePanelFirst)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    // Starts in the right rail, from where the round goes on to the tools panel and then to the
    // page.
    QWidget* railPanel = w.rightRail->stack->currentWidget();
    ASSERT_TRUE(railPanel && railPanel->isVisible());
    railPanel->setFocus(Qt::OtherFocusReason);
    // Focus may land on the panel or on a widget inside it, and may need events to run first.
    // isAncestorOf gives false for null, so a moment without any focus is simply waited out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return railPanel->hasFocus() || railPanel->isAncestorOf(QApplication::focusWidget()); }));
    w.commandById("view.nextPane")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.toolsPanel->hasFocus(); }));
    w.commandById("view.nextPane")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.tabs->currentWidget()->isAncestorOf(QApplication::focusWidget())
                                             || w.tabs->currentWidget()->hasFocus(); }));

    // Hidden, it is passed over: from the rail the next pane is the page.
    w.commandById("view.toolsPanel")->trigger();
    // Back to the same starting point as above, so the hidden panel is the only difference between
    // the two rounds.
    railPanel->setFocus(Qt::OtherFocusReason);
    w.commandById("view.nextPane")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.tabs->currentWidget()->isAncestorOf(QApplication::focusWidget())
                                             || w.tabs->currentWidget()->hasFocus(); }));
}

// Tasks: case-sensitive ids with a handler only; "organize" needs a document, "combine" does not.
TEST_F(Preferences, ToolTasksStartTheirFeature)
{
    MainWindow& w = window();
    const QString a = writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2));
    const QString b = writePdf(QStringLiteral("b.pdf"), Fixture::numberedPages(1));

    // Only the starting tab is there, so the task has no document to work on and adds no tab.
    w.runToolTask(QStringLiteral("organize"));
    EXPECT_EQ(w.tabs->count(), 1);
    // Ids without a handler, and ids in another case, do nothing.
    w.testPendingPaths = {a, b};
    // Two paths are already waiting in testPendingPaths, so an id taken for "combine" by mistake
    // would have files to work with, and the new tab would give it away.
    for (const char* id : {"Combine", "COMBINE", "richmedia", "measure", "", "nothing"})
        w.runToolTask(QLatin1String(id));
    EXPECT_EQ(w.tabs->count(), 1);

    // Clicking "Combine files" in the panel combines on the home page.
    QTreeWidgetItem* combine = w.toolsPanel->findItems("Combine files", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    ASSERT_TRUE(combine);
    // Scrolling to the item also opens the groups above it. Otherwise its rectangle could be empty
    // or lie outside the viewport, and the click would miss.
    w.toolsPanel->scrollToItem(combine);
    // Item rectangles are in the coordinates of the viewport, so the click goes there and not to
    // the tree itself.
    QTest::mouseClick(w.toolsPanel->viewport(), Qt::LeftButton, {}, w.toolsPanel->visualItemRect(combine).center());
    ASSERT_EQ(w.tabs->count(), 2);
    ASSERT_TRUE(w.currentTab());
    // Two pages from a and one from b.
    EXPECT_EQ(w.currentTab()->doc.pageSizes.size(), 3);

    EXPECT_FALSE(w.currentTab()->isOrganizing());
    // The combined document is current now, so the task that did nothing at the start has
    // something to organize.
    w.runToolTask(QStringLiteral("organize"));
    EXPECT_TRUE(w.currentTab()->isOrganizing());
    EXPECT_TRUE(w.commandById("pages.organize")->isChecked());

    // "Sign with certificate" opens the Sign bar.
    ASSERT_TRUE(w.signBar);
    // isHidden tells of the bar's own state, whether or not its window is on screen.
    EXPECT_TRUE(w.signBar->isHidden());
    w.runToolTask(QStringLiteral("sign"));
    EXPECT_FALSE(w.signBar->isHidden());
    EXPECT_TRUE(w.commandById("sign.toolbar")->isChecked());
}

// The window's preferences: OK applies the theme and text size at once and stores every value;
// the default-app button reaches the window.
TEST_F(Preferences, PreferencesFromTheWindowApplyAtOnce)
{
    MainWindow& w = window();
    // Taken before the dialog opens, because OK changes the font of the whole application.
    const int baseSize = QApplication::font().pointSize();
    // Shows that the handler ran. Without this flag the checks inside it could be passed over
    // unnoticed.
    bool sawDialog = false;
    answerNextModal([&](QWidget* modal) {
        auto* d = qobject_cast<PreferencesDialog*>(modal);
        ASSERT_TRUE(d);
        sawDialog = true;
        EXPECT_EQ(d->categories->currentItem()->text(), QStringLiteral("Page Display"));
        button(d, "Make Quillmar the default PDF app…")->click();
        select(d->themeBox, "light");
        select(d->textSize, "125");
        select(d->zoomBox, "fitWidth");
        // Comes last in the handler: it closes the dialog and so lets showPreferences return.
        boxButton(d, QDialogButtonBox::Ok)->click();
    });
    // Blocks until the handler has closed the dialog. "page" chooses the category by the start of
    // its text.
    w.showPreferences(QStringLiteral("page"));
    EXPECT_TRUE(sawDialog);
    // makeDefaultApp ran: a test run only says what it would have done.
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("(test run: the registry is not changed)"));
    EXPECT_FALSE(Theme::colors().dark);
    EXPECT_GT(QApplication::font().pointSize(), baseSize);

    // The INI store itself holds the values.
    QSettings().sync();
    // Read as raw bytes after the sync, past the copy QSettings keeps in memory, so this is what
    // is on disk. The searches below rely on the INI form key=value.
    QFile ini(QSettings().fileName());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << QSettings().fileName().toStdString();
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("theme=light")) << text.toStdString();
    EXPECT_TRUE(text.contains("fontPercent=125")) << text.toStdString();
    EXPECT_TRUE(text.contains("defaultZoom=fitWidth")) << text.toStdString();

    // Back to the usual look for the tests after this one.
    writeSetting(Settings::kTheme, QStringLiteral("dark"));
    writeSetting(Settings::kFontPercent, 100);
    // Theme and font belong to the application and would outlast this window. Writing the settings
    // does not change them; that takes this call.
    w.applyPreferences();
}

// The properties command opens the dialog on the current document and page; on the home page
// nothing opens.
TEST_F(Preferences, PropertiesOpenOnTheCurrentDocument)
{
    MainWindow& w = window();
    bool opened = false;
    {
        // Should a dialog open on the home page, it is closed again so that the test ends.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        // showProperties should return at once, and the timer is then destroyed unfired at the end
        // of the block. If a modal dialog did open, its event loop would let the timer fire after
        // a second and close it.
        guard.start(1000);
        w.showProperties(0);
    }
    EXPECT_FALSE(opened);

    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(3))));
    w.currentView()->jumpToPage(2);
    QString pageSize;
    // -1 is no tab's index, so a handler that did not run can be told from one that found the
    // first tab.
    int tab = -1;
    answerNextModal([&](QWidget* modal) {
        auto* d = qobject_cast<DocPropertiesDialog*>(modal);
        ASSERT_TRUE(d);
        opened = true;
        tab = d->tabs->currentIndex();
        d->close();
    });
    // The command opens the first tab, index 0.
    w.commandById("file.properties")->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(tab, 0);

    answerNextModal([&](QWidget* modal) {
        auto* d = qobject_cast<DocPropertiesDialog*>(modal);
        ASSERT_TRUE(d);
        tab = d->tabs->currentIndex();
        d->close();
    });
    // The argument is the index of the tab to show, so 2 opens the third.
    w.showProperties(2);
    EXPECT_EQ(tab, 2);
}

// The scripted steps: a stored default zoom is used by the next opening.
TEST_F(Preferences, SetAndReopenStepsUseTheStoredZoom)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.openFile(writePdf(QStringLiteral("a.pdf"), Fixture::numberedPages(2))));
    // Checked beforehand, so that the last check cannot pass by default.
    EXPECT_NE(w.currentView()->fit(), DocumentView::FitWidth);
    // The step has the form set:key=value. It changes the store, and the zoom is taken from there
    // when the file is opened, hence the reopen step that follows.
    EXPECT_TRUE(w.runTestStep(QStringLiteral("set:pageDisplay/defaultZoom=fitWidth")));
    EXPECT_TRUE(w.runTestStep(QStringLiteral("reopen")));
    ASSERT_TRUE(w.currentView());
    EXPECT_EQ(w.currentView()->fit(), DocumentView::FitWidth);
}

// Preferences shows while the speech service is still starting: the voice box waits, disabled, and
// a save meanwhile keeps the stored voice; the names fill the box when the system has listed them,
// and the next opening offers them at once.
TEST_F(Preferences, PreferencesShowBeforeTheVoicesAreListed)
{
    writeSetting(Settings::kVoice, QStringLiteral("Bob"));
    // Starts at 0, so the factory waits until the handler releases it. It is shared because the
    // factory sits in a static and keeps its own hold on the semaphore.
    const auto serviceUp = std::make_shared<QSemaphore>();
    ReadAloud::s_engineFactory = [serviceUp](QObject* parent) -> SpeechEngine* {
        // Gives up after ten seconds, so a handler that fails before its release cannot hold the
        // engine back for good.
        serviceUp->tryAcquire(1, 10000);
        return new TwoVoices(parent);
    };
    MainWindow& w = window();
    bool sawDialog = false;
    answerNextModal([&](QWidget* modal) {
        auto* d = qobject_cast<PreferencesDialog*>(modal);
        ASSERT_TRUE(d);
        sawDialog = true;
        EXPECT_FALSE(d->voiceBox->isEnabled());
        EXPECT_EQ(items(d->voiceBox), (QStringList{"Linux default voice="}));
        // The box can show only the default voice at this point. Apply must not take that for the
        // user's choice and write an empty text over "Bob".
        boxButton(d, QDialogButtonBox::Apply)->click();
        EXPECT_EQ(readSetting(Settings::kVoice).toString(), QStringLiteral("Bob"));

        // The spy is connected before the release; otherwise it could miss the signal.
        QSignalSpy listed(w.readAloud, &ReadAloud::voicesReady);
        serviceUp->release();
        EXPECT_TRUE(listed.wait(10000));
        EXPECT_TRUE(d->voiceBox->isEnabled());
        EXPECT_EQ(items(d->voiceBox), (QStringList{"Linux default voice=", "Alice=Alice", "Bob=Bob"}));
        // The stored voice is chosen as soon as its name is in the box.
        EXPECT_EQ(d->voiceBox->currentText(), QStringLiteral("Bob"));
        boxButton(d, QDialogButtonBox::Cancel)->click();
    });
    w.showPreferences(QStringLiteral("reading"));
    EXPECT_TRUE(sawDialog);

    // The second handler uses the same flag, so it is cleared first.
    sawDialog = false;
    answerNextModal([&](QWidget* modal) {
        auto* d = qobject_cast<PreferencesDialog*>(modal);
        ASSERT_TRUE(d);
        sawDialog = true;
        // The semaphore is not released a second time: the names are already known, so the box is
        // filled when the dialog opens. The three items are the default voice, Alice and Bob.
        EXPECT_TRUE(d->voiceBox->isEnabled());
        EXPECT_EQ(d->voiceBox->count(), 3);
        boxButton(d, QDialogButtonBox::Cancel)->click();
    });
    w.showPreferences(QString());
    EXPECT_TRUE(sawDialog);
    // Clears the static factory, or later tests would get the silent engine with its two voices.
    ReadAloud::s_engineFactory = {};
}
