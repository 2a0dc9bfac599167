#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSlider;
class QSpinBox;
class QStackedWidget;

// The program's persistent preferences in ten categories: a list on the left, one page of
// controls per category on the right. Every control is read from the settings store when the
// dialog is built and every value is written back on Apply and OK, after which `applied` is
// emitted; the window then re-applies what it shows. Three buttons ask the window to act instead
// (make the program the default PDF app, check for updates now) or open the digital-ID manager.
// GUI thread only.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    enum Category {
        GeneralPage = 0,
        DocumentsPage,
        PageDisplayPage,
        AccessibilityPage,
        ReadingPage,
        CommentingPage,
        IdentityPage,
        SignaturesPage,
        SecurityPage,
        UpdaterPage,
        CategoryCount
    };
    // Whether a category's page is listed: only while the feature it sets exists in the program.
    // Every page is built and saved all the same, so each key keeps its stored value.
    static bool categoryShown(int category);
    // Test seam: list every category.
    static bool s_everyCategory;

    // (stored value, shown text) of the choice boxes, in their order.
    static const QList<QPair<QString, QString>>& zoomChoices();
    static const QList<QPair<QString, QString>>& layoutChoices();

    // `voices` are the voice names the Reading page offers after the default voice.
    explicit PreferencesDialog(const QList<QString>& voices, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    // The voice names come later, through `setVoices`: until then the voice box is disabled and a
    // save keeps the stored voice.
    void waitForVoices();
    // Offers `voices` after the default voice, keeping the stored voice selected when it is one.
    void setVoices(const QStringList& voices);

    // Sets every control from the settings store.
    void load();
    // Writes every control to the settings store, then emits `applied`.
    void save();
    // Makes current, in turn, every listed category whose text starts with `name` (any case):
    // the last match wins; no match changes nothing.
    void showCategory(const QString& name);
    // "Quillmar opens your PDF files." or "Another app opens your PDF files.", once the system
    // has answered (asking it can take a second, so it is asked on a worker thread).
    void refreshDefaultStatus();

    QListWidget* categories = nullptr;
    QStackedWidget* pages = nullptr;
    QComboBox* themeBox = nullptr;
    QLabel* defaultStatus = nullptr;
    QComboBox* zoomBox = nullptr;
    QComboBox* layoutBox = nullptr;
    QCheckBox* pageLabels = nullptr;
    QCheckBox* reopen = nullptr;
    QSpinBox* maxRecent = nullptr;
    QComboBox* textSize = nullptr;
    QCheckBox* strongFocus = nullptr;
    QComboBox* voiceBox = nullptr;
    QSlider* rate = nullptr;
    QSlider* volume = nullptr;
    QComboBox* protectedView = nullptr;
    QLineEdit* author = nullptr;
    QList<QLineEdit*> identityFields;
    QCheckBox* checkUpdates = nullptr;
    QCheckBox* timestampOn = nullptr;
    QComboBox* timestampServer = nullptr;
    QLineEdit* serverAddress = nullptr;
    QCheckBox* validateOnOpen = nullptr;
    QListWidget* trusted = nullptr;

signals:
    void applied();
    void checkUpdatesNow();
    void makeDefaultRequested();

private:
    void updateTimestampControls();

    // The voice as stored, and whether the voice names are still to come.
    QString storedVoice;
    bool voicesLate = false;
};
