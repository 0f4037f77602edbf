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
        const char* bytes = nullptr; // the decoded bytes the cut reads from
        bool playing = true;
        bool stopped = false;
    };

    QList<std::shared_ptr<Playback>> plays;
    bool fail_next = false;

    std::unique_ptr<PlaybackHandle> play(const PcmSegment& segment) override {
        if (fail_next) {
            fail_next = false;
            throw std::runtime_error("No audio output device is available.");
        }
        auto state = std::make_shared<Playback>();
        state->start_ms =
            segment.offset_bytes() / PcmSegment::BYTES_PER_FRAME * 1000 / PcmSegment::SAMPLE_RATE;
        state->bytes = segment.buffer().constData();
        plays << state;
        return std::make_unique<Handle>(state);
    }

    // The latest playback reaches the end of its segment.
    void finish_current() {
        if (!plays.isEmpty()) {
            plays.last()->playing = false;
        }
    }

private:
    class Handle : public PlaybackHandle {
    public:
        explicit Handle(std::shared_ptr<Playback> state) : state_(std::move(state)) {}
        void stop() override {
            state_->stopped = true;
            state_->playing = false;
        }
        bool is_playing() const override { return state_->playing; }

    private:
        std::shared_ptr<Playback> state_;
    };
};
