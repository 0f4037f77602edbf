/*
 * Turns the genre values of an ID3 tag into the one name to show. The values of the first TCON
 * frame are gathered, one of them is picked, preferring text over a bare number or code, and that
 * one is resolved to a name. A null string from the two helpers means "not mine", which lets the
 * next rule try.
 */
#include "audio/genre_names.h"

#include <taglib/id3v1genres.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

namespace {

// The ID3v1 genre of a whole-number text, or a null string when it is none.
QString numbered(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok);
    // toInt also accepts a sign or leading spaces, so "+17" is turned away by the first-digit
    // test. A number outside the genre list ends as null further down.
    if (!ok || n < 0 || text.isEmpty() || !text.at(0).isDigit()) {
        return QString();
    }
    const TagLib::String name = TagLib::ID3v1::genre(n);
    return name.isEmpty() ? QString() : QString::fromStdWString(name.toWString());
}

QString refinement_name(const QString& text) {
    if (text == QLatin1String("RX")) {
        return QStringLiteral("Remix");
    }
    if (text == QLatin1String("CR")) {
        return QStringLiteral("Cover");
    }
    return QString();
}

} // namespace

QString GenreNames::name_of(const QString& value) {
    // "(17)Rock": the text after the reference refines it and is what the user named.
    if (value.startsWith(QLatin1Char('(')) && !value.startsWith(QStringLiteral("(("))) {
        const qsizetype end = value.indexOf(QLatin1Char(')'));
        // An end of 1 is "()", with nothing inside to look up; it comes back unchanged, as does a
        // text with no closing bracket.
        if (end > 1) {
            const QString inside = value.mid(1, end - 1);
            const QString rest = value.mid(end + 1);
            if (!rest.isEmpty()) {
                return rest;
            }
            const QString name = numbered(inside);
            if (!name.isNull()) {
                return name;
            }
            const QString special = refinement_name(inside);
            if (!special.isNull()) {
                return special;
            }
        }
        return value;
    }
    const QString name = numbered(value);
    if (!name.isNull()) {
        return name;
    }
    const QString special = refinement_name(value);
    return special.isNull() ? value : special;
}

QString GenreNames::from_id3_values(const QStringList& values) {
    for (const QString& v : values) {
        // "(17)" in brackets counts as text here, and name_of still resolves it.
        if (numbered(v).isNull() && refinement_name(v).isNull() && !v.isEmpty()) {
            return name_of(v);
        }
    }
    // With only numbers, codes or empty values, the first decides: "17", "RX" gives Rock.
    return values.isEmpty() ? QString() : name_of(values.front());
}

QString GenreNames::id3_genre(const TagLib::ID3v2::Tag& tag) {
    const TagLib::ID3v2::FrameListMap& map = tag.frameListMap();
    const auto it = map.find("TCON");
    if (it == map.end() || it->second.isEmpty()) {
        return QString();
    }
    const TagLib::ID3v2::FrameList& frames = it->second;
    QStringList values;
    // A frame of another class has no field list, so its whole text serves as a single value.
    if (const auto* text =
            dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front())) {
        for (const TagLib::String& v : text->fieldList()) {
            values << QString::fromStdWString(v.toWString());
        }
    } else {
        values << QString::fromStdWString(frames.front()->toString().toWString());
    }
    return from_id3_values(values);
}
