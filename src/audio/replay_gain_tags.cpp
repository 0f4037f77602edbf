#include "audio/replay_gain_tags.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <string>

#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

namespace {

// Beyond this a "gain" is a damaged tag, not a level to play at.
constexpr double GAIN_LIMIT_DB = 60.0;
constexpr double PEAK_LIMIT = 100.0;
const char* const ITUNES_PREFIX = "----:com.apple.iTunes:";

QString to_q(const TagLib::String& s) {
    return QString::fromStdString(s.to8Bit(true));
}

std::optional<double> number_in(QString text) {
    text = text.trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

void read_mp3(TagLib::IOStream* stream, ReplayGainTags& out) {
    TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid() || !file.hasID3v2Tag()) {
        return;
    }
    for (const TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList("TXXX")) {
        const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text && text->fieldList().size() >= 2) {
            out.take(to_q(text->description()), to_q(text->fieldList()[1]));
        }
    }
}

void read_mp4(TagLib::IOStream* stream, ReplayGainTags& out) {
    TagLib::MP4::File file(stream, false);
    if (!file.isValid() || !file.tag()) {
        return;
    }
    const QString prefix = QString::fromLatin1(ITUNES_PREFIX);
    const TagLib::MP4::ItemMap items = file.tag()->itemMap();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QString key = to_q(it->first);
        const TagLib::StringList values = it->second.toStringList();
        if (key.startsWith(prefix, Qt::CaseInsensitive) && !values.isEmpty()) {
            out.take(key.mid(prefix.size()), to_q(values.front()));
        }
    }
}

} // namespace

std::optional<double> ReplayGainTags::parse_gain(const QString& text) {
    static const QRegularExpression unit(QStringLiteral("\\s*dB\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString plain = text.trimmed();
    plain.remove(unit);
    const std::optional<double> v = number_in(plain);
    if (!v || std::abs(*v) > GAIN_LIMIT_DB) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> ReplayGainTags::parse_peak(const QString& text) {
    const std::optional<double> v = number_in(text);
    if (!v || *v <= 0 || *v > PEAK_LIMIT) {
        return std::nullopt;
    }
    return v;
}

void ReplayGainTags::take(const QString& name, const QString& value) {
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("REPLAYGAIN_TRACK_GAIN")) {
        track_gain_db = parse_gain(value);
    } else if (n == QLatin1String("REPLAYGAIN_TRACK_PEAK")) {
        track_peak = parse_peak(value);
    } else if (n == QLatin1String("REPLAYGAIN_ALBUM_GAIN")) {
        album_gain_db = parse_gain(value);
    } else if (n == QLatin1String("REPLAYGAIN_ALBUM_PEAK")) {
        album_peak = parse_peak(value);
    }
}

ReplayGainTags ReplayGainTags::read(const QString& absolute_path) {
    ReplayGainTags out;
    try {
#if defined(_WIN32)
        const std::wstring name = absolute_path.toStdWString();
        TagLib::FileStream stream(name.c_str(), true);
#else
        const QByteArray name = QFile::encodeName(absolute_path);
        TagLib::FileStream stream(name.constData(), true);
#endif
        if (!stream.isOpen()) {
            return out;
        }
        // By content, MP4 first: the name's suffix may lie.
        if (TagLib::MP4::File::isSupported(&stream)) {
            read_mp4(&stream, out);
        } else if (TagLib::MPEG::File::isSupported(&stream)) {
            read_mp3(&stream, out);
        }
    } catch (...) {
        // A file whose tags cannot be read plays as an untagged one.
        return ReplayGainTags{};
    }
    return out;
}
