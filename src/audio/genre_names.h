#pragma once

#include <QString>
#include <QStringList>

namespace TagLib::ID3v2 {
class Tag;
}

// Genres stored as numbers: ID3 "(17)", "(17)Rock" or "17", which TagLib hands over as the
// values "17" and "Rock", and the ID3v1 genre list they refer to. The numeric MP4 genre item
// needs nothing here: TagLib already reads it as the named genre.
class GenreNames {
public:
    // The genre the user sees for the values of a TCON frame: a text refining a number wins
    // ("17", "Hard Rock" gives Hard Rock), a number gives its name ("17" gives Rock), "RX"
    // and "CR" give Remix and Cover; empty when there are no values.
    static QString from_id3_values(const QStringList& values);
    // One value: "17", "(17)" or "(17)Rock" as its name; other texts unchanged.
    static QString name_of(const QString& value);
    // The genre of an ID3v2 tag's first TCON frame.
    static QString id3_genre(const TagLib::ID3v2::Tag& tag);
};
