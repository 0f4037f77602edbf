#include "sound/libav_decoder.h"

#include "audio/decoder_inputs.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QString error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// The audio of one file from a position, as the stream's format. Destroying the stream
// cancels the decode and waits for the thread: blocking reads are interrupted at once.
class LibavStream : public PcmStream {
public:
    LibavStream(const QString& path, qint64 start_ms, qint64 capacity)
        : PcmStream(start_ms, capacity) {
        start_producer(path, [this](const QString& file, qint64 from_ms) {
            path_ = file;
            file_start_ms_ = from_ms;
            decode();
        });
    }

    ~LibavStream() override {
        stop_producer();
        av_channel_layout_uninit(&in_layout_);
    }

private:
    static int interrupted(void* self) { return static_cast<LibavStream*>(self)->cancelled(); }

    void decode() {
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) {
            throw std::bad_alloc();
        }
        raw->interrupt_callback = {&LibavStream::interrupted, this};
        // Only the file itself is read: a crafted file naming other files or addresses (a
        // playlist format, say) reaches nothing else.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        // The prefix keeps a name with ':' a file name. On failure the context is freed by
        // avformat_open_input itself.
        int rc = avformat_open_input(
            &raw, (QByteArrayLiteral("file:") + QFile::encodeName(path_)).constData(), nullptr,
            &options);
        av_dict_free(&options);
        if (rc < 0) {
            if (cancelled()) {
                return;
            }
            fail(QStringLiteral("The audio decoder could not open %1: %2")
                     .arg(shown_audio_path(path_), error_text(rc)));
        }
        const std::unique_ptr<AVFormatContext, FormatClose> format(raw);
        // The first audio stream the libraries can decode. Its rate and channels are learnt
        // from the first frame: probing the stream for them first would cost time at Play.
        const AVCodec* codec = nullptr;
        int index = -1;
        for (unsigned i = 0; i < format->nb_streams && index < 0; ++i) {
            const AVCodecParameters* par = format->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                codec = avcodec_find_decoder(par->codec_id);
                index = codec ? int(i) : -1;
            }
        }
        if (index < 0) {
            fail(QStringLiteral("The audio decoder found no audio in %1.")
                     .arg(shown_audio_path(path_)));
        }
        AVStream* stream = format->streams[index];
        const std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
        if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
            throw std::bad_alloc();
        }
        // The decoder drops the encoder's delay by timestamps in this base.
        context->pkt_timebase = stream->time_base;
        if (avcodec_open2(context.get(), codec, nullptr) < 0) {
            fail(QStringLiteral("The audio decoder cannot decode the audio of %1.")
                     .arg(shown_audio_path(path_)));
        }
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (int(i) != index) {
                format->streams[i]->discard = AVDISCARD_ALL;
            }
        }
        if (file_start_ms_ > 0) {
            const qint64 target = av_rescale(file_start_ms_, AV_TIME_BASE, 1000);
            // A seek that cannot be made leaves the decode at the start; samples before the
            // position are dropped either way.
            avformat_seek_file(format.get(), -1, INT64_MIN, target, target, 0);
        }
        time_base_ = stream->time_base;
        itunes_tag_ = reads_itunes_gapless_tag(path_);
        reset_file_state(*format, *stream);

        const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        if (!packet || !frame) {
            throw std::bad_alloc();
        }
        bool input_ended = false;
        while (!cancelled()) {
            if (!input_ended) {
                rc = av_read_frame(format.get(), packet.get());
                if (rc == AVERROR_EOF) {
                    input_ended = true;
                    avcodec_send_packet(context.get(), nullptr);
                } else if (rc < 0) {
                    if (cancelled()) {
                        break;
                    }
                    fail(QStringLiteral("The audio decoder could not read %1: %2")
                             .arg(shown_audio_path(path_), error_text(rc)));
                } else {
                    if (packet->stream_index == index) {
                        note_packet(*packet);
                        // A damaged packet is skipped, as the ffmpeg program does.
                        avcodec_send_packet(context.get(), packet.get());
                    }
                    av_packet_unref(packet.get());
                }
            }
            for (;;) {
                rc = avcodec_receive_frame(context.get(), frame.get());
                if (rc < 0) {
                    break;
                }
                convert(*frame);
                av_frame_unref(frame.get());
            }
            // Once the input has ended, the decoder gives its last frames and then the end.
            if (rc == AVERROR_EOF || input_ended) {
                break;
            }
        }
        if (cancelled()) {
            return;
        }
        flush_resampler();
        if (produced_ == 0 && file_start_ms_ == 0) {
            fail(QStringLiteral("The audio decoder found no audio in %1.")
                     .arg(shown_audio_path(path_)));
        }
    }

    // What each file starts without: the trimming it asks for is learnt anew.
    void reset_file_state(const AVFormatContext& format, const AVStream& stream) {
        skip_known_ = false;
        skip_bytes_ = 0;
        produced_ = 0;
        packets_seen_ = false;
        end_pts_ = AV_NOPTS_VALUE;
        end_trusted_ = true;
        smpb_ = Smpb{};
        // iTunes writes its encoder delay and padding as a tag where other encoders write an
        // edit list; the tag counts samples of the decoded rate. A kind that cannot carry it
        // has no such tag to trust.
        if (!itunes_tag_) {
            return;
        }
        const AVDictionaryEntry* entry = av_dict_get(format.metadata, "iTunSMPB", nullptr, 0);
        if (!entry) {
            entry = av_dict_get(stream.metadata, "iTunSMPB", nullptr, 0);
        }
        if (entry) {
            const QStringList fields =
                QString::fromLatin1(entry->value).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok_delay = false;
            bool ok_total = false;
            if (fields.size() >= 4) {
                smpb_.delay = fields[1].toLongLong(&ok_delay, 16);
                smpb_.total = fields[3].toLongLong(&ok_total, 16);
            }
            smpb_.valid = ok_delay && ok_total && smpb_.delay >= 0 && smpb_.total > 0;
        }
    }

    // Learns from the packets where the audio ends: the container's timestamps and durations
    // say how much of the last frame is real sound (an edit list's end, say), which the
    // decoder alone does not cut.
    void note_packet(const AVPacket& packet) {
        if (!packets_seen_) {
            packets_seen_ = true;
            // An edit list or an encoder tag the libraries read already trims the start: the
            // iTunes tag is then not applied a second time.
            if (av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, nullptr)) {
                smpb_.valid = false;
            }
        }
        if (packet.pts == AV_NOPTS_VALUE || packet.duration <= 0) {
            end_trusted_ = false;
            return;
        }
        end_pts_ = end_pts_ == AV_NOPTS_VALUE
                       ? packet.pts + packet.duration
                       : std::max<qint64>(end_pts_, packet.pts + packet.duration);
    }

    // The part of a decoded frame that is the recording, as first sample and count: the
    // encoder's delay and padding are left out.
    std::pair<int, int> kept_part(const AVFrame& frame) const {
        if (frame.pts == AV_NOPTS_VALUE || frame.sample_rate <= 0) {
            return {0, frame.nb_samples};
        }
        const AVRational rate{1, frame.sample_rate};
        const qint64 first = av_rescale_q(frame.pts, time_base_, rate);
        const qint64 n = frame.nb_samples;
        qint64 from = 0;
        qint64 to = n;
        if (end_trusted_ && end_pts_ != AV_NOPTS_VALUE) {
            to = std::clamp<qint64>(av_rescale_q(end_pts_, time_base_, rate) - first, 0, n);
        }
        if (smpb_.valid) {
            if (file_start_ms_ == 0) {
                from = std::clamp<qint64>(smpb_.delay - first, 0, n);
            }
            to = std::min(to, std::clamp<qint64>(smpb_.delay + smpb_.total - first, 0, n));
        }
        to = std::max(to, from);
        return {int(from), int(to - from)};
    }

    // Resamples one decoded frame to the stream's format and hands it on, less what lies
    // before the start position.
    void convert(const AVFrame& frame) {
        if (!resampler_ || frame.sample_rate != in_rate_ || frame.format != in_format_ ||
            av_channel_layout_compare(&frame.ch_layout, &in_layout_) != 0) {
            open_resampler(frame);
        }
        if (!skip_known_) {
            skip_known_ = true;
            const qint64 pts = frame.best_effort_timestamp;
            if (file_start_ms_ > 0 && pts != AV_NOPTS_VALUE) {
                const qint64 at_ms = av_rescale_q(pts, time_base_, AVRational{1, 1000});
                skip_bytes_ = std::max<qint64>(0, (file_start_ms_ - at_ms) * SAMPLE_RATE / 1000) *
                              BYTES_PER_FRAME;
            }
        }
        const auto [first, count] = kept_part(frame);
        if (count <= 0) {
            return;
        }
        // The kept samples, found in every plane (planar) or in the one (interleaved).
        const int planar = av_sample_fmt_is_planar(AVSampleFormat(frame.format));
        const int step = av_get_bytes_per_sample(AVSampleFormat(frame.format)) *
                         (planar ? 1 : frame.ch_layout.nb_channels);
        const int planes = planar ? frame.ch_layout.nb_channels : 1;
        in_planes_.resize(std::size_t(planes));
        for (int p = 0; p < planes; ++p) {
            in_planes_[std::size_t(p)] = frame.extended_data[p] + std::size_t(first) * step;
        }
        const int room = swr_get_out_samples(resampler_.get(), count);
        if (room <= 0) {
            return;
        }
        out_.resize(std::size_t(room) * BYTES_PER_FRAME);
        uint8_t* out = out_.data();
        const int n = swr_convert(resampler_.get(), &out, room, in_planes_.data(), count);
        if (n > 0) {
            hand_on(qint64(n) * BYTES_PER_FRAME);
        }
    }

    void open_resampler(const AVFrame& frame) {
        flush_resampler();
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* raw = nullptr;
        // FFmpeg 5.1 declares the layouts without const; they are only read.
        if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, SAMPLE_RATE,
                                const_cast<AVChannelLayout*>(&frame.ch_layout),
                                AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
            swr_init(raw) < 0) {
            swr_free(&raw);
            fail(QStringLiteral("The audio decoder cannot convert the audio of %1.")
                     .arg(shown_audio_path(path_)));
        }
        resampler_.reset(raw);
        in_rate_ = frame.sample_rate;
        in_format_ = frame.format;
        av_channel_layout_uninit(&in_layout_);
        av_channel_layout_copy(&in_layout_, &frame.ch_layout);
    }

    void flush_resampler() {
        if (!resampler_) {
            return;
        }
        const int room = swr_get_out_samples(resampler_.get(), 0);
        if (room > 0) {
            out_.resize(std::size_t(room) * BYTES_PER_FRAME);
            uint8_t* out = out_.data();
            const int n = swr_convert(resampler_.get(), &out, room, nullptr, 0);
            if (n > 0) {
                hand_on(qint64(n) * BYTES_PER_FRAME);
            }
        }
        resampler_.reset();
    }

    void hand_on(qint64 bytes) {
        const qint64 skipped = std::min(bytes, skip_bytes_);
        skip_bytes_ -= skipped;
        if (bytes > skipped) {
            produced_ += bytes - skipped;
            write(reinterpret_cast<const char*>(out_.data()) + skipped, bytes - skipped);
        }
    }

    // iTunes' gapless tag: the encoder's delay and the recording's length, in samples.
    struct Smpb {
        bool valid = false;
        qint64 delay = 0;
        qint64 total = 0;
    };

    QString path_;
    qint64 file_start_ms_ = 0;
    std::unique_ptr<SwrContext, ResamplerFree> resampler_;
    int in_rate_ = 0;
    int in_format_ = -1;
    AVChannelLayout in_layout_{};
    AVRational time_base_{1, 1000};
    bool skip_known_ = false;
    qint64 skip_bytes_ = 0;
    qint64 produced_ = 0;
    std::vector<uint8_t> out_;
    std::vector<const uint8_t*> in_planes_;
    bool packets_seen_ = false;
    qint64 end_pts_ = AV_NOPTS_VALUE;
    bool end_trusted_ = true;
    Smpb smpb_;
    bool itunes_tag_ = true;
};

} // namespace

qint64 LibavDecoder::length_ms(const QString& absolute_path) {
    const qint64 ms = tagged_length_ms(absolute_path);
    if (ms <= 0) {
        fail(QStringLiteral("The audio decoder found no audio in %1.")
                 .arg(shown_audio_path(absolute_path)));
    }
    return ms;
}

std::shared_ptr<PcmStream> LibavDecoder::open(const QString& absolute_path, qint64 start_ms) {
    // Only errors reach standard error, as with the ffmpeg program run at "-loglevel error".
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    return std::make_shared<LibavStream>(QFileInfo(absolute_path).absoluteFilePath(), start_ms,
                                         capacity);
}
