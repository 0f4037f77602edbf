/*
 * Picks the decoder at compile time by BRAMBLE_HAVE_LIBAV; each call hands over a new one.
 */
#include "sound/player_decoder.h"

#include "audio/ffmpeg_decoder.h"
#if BRAMBLE_HAVE_LIBAV
#include "sound/libav_decoder.h"
#endif

std::unique_ptr<AudioDecoder> make_player_decoder() {
#if BRAMBLE_HAVE_LIBAV
    return std::make_unique<LibavDecoder>();
#else
    return std::make_unique<FfmpegDecoder>();
#endif
}
