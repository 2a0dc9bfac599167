#include "ReadAloud.h"

#include "DocumentView.h"
#include "Settings.h"
#include "SpeechEngine.h"

#include <QDeadlineTimer>
#include <QThread>

#include <memory>

namespace {

// The system whose speech synthesis reads aloud, as the texts name it.
const QString kSystem = QStringLiteral("Linux");

// How long the reader, as it goes, waits for a voice fetch still running.
constexpr int kFetchGraceMs = 5000;

} // namespace

ReadAloud::EngineFactory ReadAloud::s_engineFactory;

ReadAloud::ReadAloud(QObject* parent)
    : QObject(parent)
{
}

ReadAloud::~ReadAloud()
{
    // A fetch still running holds the speech plug-in, which the program's exit takes apart after
    // this: it is given a few seconds to end. One the speech service keeps longer is left to end
    // on its own.
    if (fetcher) {
        fetcher->disconnect(this);
        if (fetcher->wait(QDeadlineTimer(kFetchGraceMs)))
            delete fetcher;
    }
    // The engine may still report while it is taken apart; nothing here listens any more.
    if (speech) {
        speech->disconnect(this);
        delete speech;
    }
}

SpeechEngine* ReadAloud::makeEngine(QObject* parent)
{
    return s_engineFactory ? s_engineFactory(parent) : SpeechEngine::createSystemEngine(parent);
}

QStringList ReadAloud::voices() const
{
    if (speech)
        return speech->voices();
    if (fetched)
        return *fetched;
    const std::unique_ptr<SpeechEngine> probe(makeEngine(nullptr));
    return probe ? probe->voices() : QStringList();
}

void ReadAloud::fetchVoices()
{
    if (fetcher || voicesKnown())
        return;
    auto found = std::make_shared<QStringList>();
    fetcher = QThread::create([found] {
        const std::unique_ptr<SpeechEngine> probe(makeEngine(nullptr));
        if (probe)
            *found = probe->voices();
    });
    connect(fetcher, &QThread::finished, fetcher, &QObject::deleteLater);
    connect(fetcher, &QThread::finished, this, [this, found] {
        fetcher = nullptr;
        fetched = *found;
        emit voicesReady(*found);
    });
    fetcher->start();
}

void ReadAloud::setActivated(bool on)
{
    if (on == activated)
        return;
    if (on) {
        activated = true;
        if (!speech) {
            speech = makeEngine(this);
            connect(speech, &SpeechEngine::stateChanged, this,
                    [this](SpeechEngine::State state) { onEngineState(state); });
            applySettings();
        }
        emit status(tr("Read Aloud is on: Ctrl+Shift+V reads this page, Ctrl+Shift+B to the end"));
    } else {
        stop();
        activated = false;
        emit status(tr("Read Aloud is off"));
    }
    emit stateChanged();
}

void ReadAloud::readPage(DocumentView* target, bool toTheEnd)
{
    if (!target)
        return;
    if (!activated)
        setActivated(true);
    if (speech->state() == SpeechEngine::Error) {
        emit status(tr("Read Aloud can't start: %1 reported no working voice (%2)").arg(kSystem, speech->errorString()));
        return;
    }
    stop();
    view = target;
    toEnd = toTheEnd;
    speakPage(target->currentPage());
}

void ReadAloud::speakPage(int p)
{
    // Pages without text are passed over in this loop when reading to the end: a long scanned
    // document has thousands of them.
    for (;; ++p) {
        if (!view || p < 0 || p >= view->pageCount()) {
            page = -1;
            emit status(QString());
            emit stateChanged();
            return;
        }
        page = p;
        paused = false;
        view->goToPage(p);
        const QString text = view->pageTextForReading(p);
        // Asking for the text may run the event loop, in which the view can go away.
        if (!view)
            continue;
        const QString label = view->pageLabel(p);
        emit status(tr("Reading page %1 of %2%3   ·   Ctrl+Shift+C pause, Ctrl+Shift+E stop")
                        .arg(label, QString::number(view->pageCount()), toEnd ? tr(" to the end") : QString()));
        if (!text.trimmed().isEmpty()) {
            speech->say(text);
            emit stateChanged();
            return;
        }
        if (!toEnd) {
            // `page` stays, so that Stop still reports the reading as stopped.
            emit status(tr("Page %1 has no text to read").arg(label));
            return;
        }
    }
}

void ReadAloud::endWithError()
{
    page = -1;
    paused = false;
    ignoreNextReady = false;
    emit status(tr("Read Aloud can't start: %1 reported no working voice (%2)").arg(kSystem, speech->errorString()));
}

void ReadAloud::onEngineState(int state)
{
    if (state == SpeechEngine::Error) {
        // The engine failed while a page was being read (no audio device, for one): nothing
        // more will come from it, so the reading ends here.
        if (page >= 0)
            endWithError();
        emit stateChanged();
        return;
    }
    if (state != SpeechEngine::Ready) {
        emit stateChanged();
        return;
    }
    if (ignoreNextReady) {
        // The end of speech that a stop cut off: the page now in `page`, if any, is a new one
        // whose speech the engine already has.
        ignoreNextReady = false;
        if (page >= 0)
            return;
    } else if (page >= 0 && !paused) {
        if (toEnd) {
            speakPage(page + 1);
        } else {
            page = -1;
            emit status(QString());
        }
    }
    emit stateChanged();
}

void ReadAloud::stop()
{
    if (!speech)
        return;
    const SpeechEngine::State before = speech->state();
    ignoreNextReady = before == SpeechEngine::Speaking || before == SpeechEngine::Paused;
    const int was = page;
    page = -1;
    paused = false;
    speech->stop();
    // An engine that is Ready already has reported it (inside stop) or never will: no Ready is
    // left to ignore, and the next one belongs to the next page.
    if (speech->state() == SpeechEngine::Ready)
        ignoreNextReady = false;
    if (was >= 0)
        emit status(tr("Read Aloud stopped"));
    emit stateChanged();
}

void ReadAloud::pauseOrResume()
{
    if (!speech || page < 0)
        return;
    if (paused) {
        paused = false;
        speech->resume();
        emit status(tr("Reading page %1 of %2")
                        .arg(view ? view->pageLabel(page) : QString(), QString::number(view ? view->pageCount() : 0)));
    } else {
        paused = true;
        speech->pause();
        emit status(tr("Read Aloud paused   ·   Ctrl+Shift+C resume"));
    }
    emit stateChanged();
}

void ReadAloud::applySettings()
{
    if (!speech)
        return;
    const QString name = readSetting(Settings::kVoice).toString();
    if (!name.isEmpty()) {
        const QStringList names = speech->voices();
        // Every voice of that name is set in turn: of equal names the last one wins.
        for (int i = 0; i < names.size(); ++i) {
            if (names.at(i) == name)
                speech->setVoice(i);
        }
    }
    speech->setRate(qBound(-10, readSetting(Settings::kRate).toInt(), 10) / 10.0);
    speech->setVolume(qBound(0, readSetting(Settings::kVolume).toInt(), 100) / 100.0);
}

bool ReadAloud::speaking() const
{
    if (!speech)
        return false;
    const SpeechEngine::State state = speech->state();
    return state == SpeechEngine::Speaking || state == SpeechEngine::Paused;
}
