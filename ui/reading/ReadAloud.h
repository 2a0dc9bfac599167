#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DocumentView;
class QThread;
class SpeechEngine;

// Reads the text of a document view aloud: the current page only, or page after page to the end
// of the document, with pause, resume and stop. It owns the speech engine (made on the first
// activation), remembers the view and page being read, turns the engine's state changes into the
// next page, and reports what it does as short status texts. GUI thread only.
class ReadAloud : public QObject {
    Q_OBJECT
public:
    // Makes the speech engine; tests put a fake one here. Empty: the system's speech synthesis.
    using EngineFactory = std::function<SpeechEngine*(QObject* parent)>;
    static EngineFactory s_engineFactory;

    explicit ReadAloud(QObject* parent = nullptr);
    ~ReadAloud() override;

    void setActivated(bool on);
    bool isActivated() const { return activated; }
    // Reads the view's current page, and with `toEnd` the pages after it.
    void readPage(DocumentView* view, bool toEnd);
    void pauseOrResume();
    void stop();
    // Voice, rate and volume from the "readAloud/" settings.
    void applySettings();
    // The engine exists and is speaking or paused.
    bool speaking() const;
    // The page being read (0-based), -1 when nothing is.
    int readingPage() const { return page; }
    bool isPaused() const { return paused; }
    // The engine, null until the first activation.
    SpeechEngine* engine() const { return speech; }
    // The voice names of the engine read aloud uses, in its order (made for the purpose while
    // Read Aloud has never been on).
    QStringList voices() const;
    // The voice names are at hand without asking the system: the engine exists, or a fetch ended.
    bool voicesKnown() const { return speech || fetched.has_value(); }
    // Asks the system for its voice names on a worker thread, since the speech service can take
    // seconds to start; `voicesReady` brings them. Does nothing while a fetch runs or once the
    // names are known.
    void fetchVoices();

signals:
    // A text for the user; empty when there is nothing to show.
    void status(const QString& text);
    // Activation, reading or pausing may have changed.
    void stateChanged();
    // The voice names a fetch found, in the engine's order.
    void voicesReady(const QStringList& names);

private:
    static SpeechEngine* makeEngine(QObject* parent);
    void speakPage(int p);
    void onEngineState(int state);
    void endWithError();

    SpeechEngine* speech = nullptr;
    bool activated = false;
    bool paused = false;
    bool toEnd = false;
    // The next Ready of the engine ends speech that a stop cut off: it must not continue.
    bool ignoreNextReady = false;
    QPointer<DocumentView> view;
    int page = -1;
    // The names found by the last fetch, and the fetch still running.
    std::optional<QStringList> fetched;
    QThread* fetcher = nullptr;
};
