/*
 * Puts Qt's text-to-speech behind the SpeechEngine interface. The factory picks a QTextToSpeech
 * that isn't in the error state, if it finds one, and wraps it in an adapter that owns it. Calls
 * pass through to it, while its state changes come back as signals translated to the interface's
 * own states.
 */
#include "SpeechEngine.h"

#include <QTextToSpeech>
#include <QVoice>

#include <algorithm>
#include <memory>

namespace {

// QTextToSpeech behind the read-aloud interface.
class SystemSpeech : public SpeechEngine {
public:
    // Takes ownership of tts. The voice list is read once, so an index from voices() means the
    // same voice in setVoice().
    SystemSpeech(QTextToSpeech* tts, QObject* parent)
        : SpeechEngine(parent)
        , tts(tts)
    {
        tts->setParent(this);
        voiceList = tts->availableVoices();
        connect(tts, &QTextToSpeech::stateChanged, this,
                [this](QTextToSpeech::State state) { emit stateChanged(fromQt(state)); });
    }
    ~SystemSpeech() override
    {
        // Disconnecting first keeps a state change during the deletion from reaching this
        // half-destroyed object.
        tts->disconnect(this);
        delete tts;
    }

    State state() const override { return fromQt(tts->state()); }
    static State fromQt(QTextToSpeech::State state)
    {
        switch (state) {
        case QTextToSpeech::Speaking:
            return Speaking;
        case QTextToSpeech::Paused:
            return Paused;
        case QTextToSpeech::Error:
            return Error;
        // Any other Qt state counts as Ready.
        default:
            return Ready;
        }
    }
    QString errorString() const override { return tts->errorString(); }
    void say(const QString& text) override { tts->say(text); }
    void stop() override { tts->stop(); }
    void pause() override { tts->pause(); }
    void resume() override { tts->resume(); }
    QStringList voices() const override
    {
        QStringList names;
        for (const QVoice& voice : voiceList)
            names << voice.name();
        return names;
    }
    void setVoice(int index) override
    {
        if (index >= 0 && index < voiceList.size())
            tts->setVoice(voiceList.at(index));
    }
    void setRate(double rate) override { tts->setRate(rate); }
    void setVolume(double volume) override { tts->setVolume(volume); }

private:
    QTextToSpeech* tts;
    QList<QVoice> voiceList;
};

} // namespace

SpeechEngine* SpeechEngine::createSystemEngine(QObject* parent)
{
    auto chosen = std::make_unique<QTextToSpeech>();
    if (chosen->state() == QTextToSpeech::Error) {
        // Without a speech server the default engine fails at once; another one may work.
        QStringList names = QTextToSpeech::availableEngines();
        // Sorting makes the pick independent of the order in which the engines are listed.
        std::sort(names.begin(), names.end());
        for (const QString& name : std::as_const(names)) {
            if (name == chosen->engine())
                continue;
            auto other = std::make_unique<QTextToSpeech>(name);
            if (other->state() != QTextToSpeech::Error) {
                chosen = std::move(other);
                break;
            }
        }
    }
    // If every engine failed, the default one is still wrapped, so callers get an object reporting
    // Error instead of null.
    return new SystemSpeech(chosen.release(), parent);
}
