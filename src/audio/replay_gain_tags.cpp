/*
 * Collects a file's ReplayGain values: read opens the file, finds its kind from the content and
 * has that kind's tag format hand its user texts to take, which matches the name and parses the
 * value. A value that does not parse leaves its field empty, which ReplayGain::factor treats as
 * missing.
 */
#include "audio/replay_gain_tags.h"

#include "audio/file_kind.h"
#include "audio/tag_format.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <string>

#include <taglib/tfilestream.h>

namespace {

// Beyond this a "gain" is a damaged tag, not a level to play at.
constexpr double GAIN_LIMIT_DB = 60.0;
constexpr double PEAK_LIMIT = 100.0;

std::optional<double> number_in(QString text) {
    text = text.trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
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
    // Zero is refused as well, while exactly PEAK_LIMIT still passes.
    if (!v || *v <= 0 || *v > PEAK_LIMIT) {
        return std::nullopt;
    }
    return v;
}

// A name given twice keeps the later value, even when that one does not parse and so clears the
// field.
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
        // By content, containers first: the name's suffix may lie.
        const FileKind* kind = FileKinds::by_structure(&stream);
        // A file of no known kind, or of a kind without a tag format, gives no values.
        if (kind && kind->tags) {
            kind->tags->user_texts(&stream, [&out](const QString& text_name, const QString& value) {
                out.take(text_name, value);
            });
        }
    } catch (...) {
        // A file whose tags cannot be read plays as an untagged one.
        return ReplayGainTags{};
    }
    return out;
}
