#pragma once

#include "SpeechEngine.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

// A speech engine for tests. It reports its states as the three kinds of system engine do when
// they are stopped: the Ready of the cut-off speech later through the event loop, at once inside
// stop(), or never.
class FakeSpeech : public SpeechEngine {
public:
    enum StopReport { ReadyQueued, ReadyInside, NoReady };

    FakeSpeech(StopReport report, QObject* parent)
        : SpeechEngine(parent)
        , report(report)
    {
    }

    State state() const override { return current; }
    QString errorString() const override { return error; }
    void say(const QString& text) override
    {
        said << text;
        saidSinceStop = true;
        current = Speaking;
        emit stateChanged(Speaking);
        if (failAfterSay) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    current = Error;
                    error = QStringLiteral("No audio device available");
                    emit stateChanged(Error);
                },
                Qt::QueuedConnection);
        }
    }
    void stop() override
    {
        ++stops;
        if (current != Speaking && current != Paused)
            return;
        switch (report) {
        case ReadyInside:
            current = Ready;
            emit stateChanged(Ready);
            break;
        case NoReady:
            current = Ready;
            break;
        case ReadyQueued:
            // The engine takes the stop in when its report arrives; speech handed over meanwhile
            // starts after it.
            saidSinceStop = false;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    current = Ready;
                    emit stateChanged(Ready);
                    if (saidSinceStop) {
                        current = Speaking;
                        emit stateChanged(Speaking);
                    }
                },
                Qt::QueuedConnection);
            break;
        }
    }
    void pause() override
    {
        current = Paused;
        emit stateChanged(Paused);
    }
    void resume() override
    {
        current = Speaking;
        emit stateChanged(Speaking);
    }
    QStringList voices() const override { return voiceNames; }
    void setVoice(int index) override { voice = index; }
    void setRate(double value) override { rate = value; }
    void setVolume(double value) override { volume = value; }

    // The speech handed over last has been spoken.
    void finish()
    {
        ASSERT_EQ(current, Speaking);
        current = Ready;
        emit stateChanged(Ready);
    }

    StopReport report;
    State current = Ready;
    QString error;
    QStringList voiceNames;
    QStringList said;
    bool saidSinceStop = false;
    bool failAfterSay = false;
    int stops = 0;
    int voice = -1;
    double rate = NAN;
    double volume = NAN;
};

