#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// A speech synthesizer as read aloud uses it: one text at a time, spoken, paused, resumed or
// stopped, with a voice, a rate and a volume. Every change of state is announced by
// `stateChanged` with the new state, on the GUI thread, either at once (inside the call that
// caused it) or later through the event loop. GUI thread only.
class SpeechEngine : public QObject {
    Q_OBJECT
public:
    enum State { Ready, Speaking, Paused, Error };

    using QObject::QObject;

    virtual State state() const = 0;
    // Why the engine is in Error, as the system says it.
    virtual QString errorString() const = 0;
    virtual void say(const QString& text) = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // The names of the voices the engine offers, in its order; equal names may repeat.
    virtual QStringList voices() const = 0;
    // Makes voice `index` of `voices()` the engine's voice.
    virtual void setVoice(int index) = 0;
    // -1.0 slowest, 0 normal, 1.0 fastest.
    virtual void setRate(double rate) = 0;
    // 0.0 silent to 1.0 loudest.
    virtual void setVolume(double volume) = 0;

    // The system's speech synthesis: the default engine, or when that one is in Error the first
    // other available engine (by name) that is not; the default engine in Error when none is.
    static SpeechEngine* createSystemEngine(QObject* parent);

signals:
    void stateChanged(SpeechEngine::State state);
};
