#pragma once

#include "audio/audio_decoder.h"

#include <memory>

// The decoder the player uses: the FFmpeg libraries in process where the build has them (no
// program start at Play or seek), else the ffmpeg program.
std::unique_ptr<AudioDecoder> make_player_decoder();
