#pragma once

#include "audio/pcm_output.h"

#include <QList>
#include <memory>
#include <stdexcept>

// Records what is played; the test ends a playback or makes the next start fail.
class FakePcmOutput : public PcmOutput {
public:
    struct Playback {
        qint64 start_ms = 0;
        std::weak_ptr<PcmStream> stream; // let go of when stopped
        bool playing = true;
        bool stopped = false;
        double volume = -1;
    };

    QList<std::shared_ptr<Playback>> plays;
    bool fail_next = false;

    std::unique_ptr<PlaybackHandle> play(std::shared_ptr<PcmStream> stream) override {
        if (fail_next) {
            fail_next = false;
            throw std::runtime_error("No audio output device is available.");
        }
        auto state = std::make_shared<Playback>();
        state->start_ms = stream->start_ms();
        state->stream = stream;
        plays << state;
        return std::make_unique<Handle>(state, std::move(stream));
    }

    // The latest playback reaches the end of its stream.
    void finish_current() {
        if (!plays.isEmpty()) {
            plays.last()->playing = false;
        }
    }

private:
    class Handle : public PlaybackHandle {
    public:
        Handle(std::shared_ptr<Playback> state, std::shared_ptr<PcmStream> stream)
            : state_(std::move(state)), stream_(std::move(stream)) {}
        void stop() override {
            state_->stopped = true;
            state_->playing = false;
            stream_.reset();
        }
        bool is_playing() const override {
            // A stream whose decoder failed ends the playback, as the real output sees it.
            return state_->playing && !(stream_ && stream_->at_end());
        }
        void set_volume(double linear) override { state_->volume = linear; }

    private:
        std::shared_ptr<Playback> state_;
        std::shared_ptr<PcmStream> stream_;
    };
};
