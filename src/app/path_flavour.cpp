/*
 * Parses, folds and joins paths as plain text under Windows or POSIX rules, without asking the
 * file system. read_path splits a text into anchor and parts, and PathText::text puts them
 * together again with the flavour's separator, which also tidies the spelling: "C:/a//./b" comes
 * back as "C:\a\b". A ".." stays in the parts until normalise_parts folds it.
 */
#include "app/path_flavour.h"

QChar separator(PathFlavour f) {
    return f == PathFlavour::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

Qt::CaseSensitivity case_rule(PathFlavour f) {
    return f == PathFlavour::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

bool PathText::is_absolute(PathFlavour f) const {
    if (f == PathFlavour::Windows) {
        // "\a" has a root but no drive, and "C:a" a drive but no root; neither is absolute on
        // Windows.
        return rooted && !drive.isEmpty();
    }
    return rooted;
}

QString PathText::text(PathFlavour f) const {
    const QString body = parts.join(separator(f));
    if (anchor.isEmpty() && drive.isEmpty()) {
        return body;
    }
    return anchor + body;
}

PathText read_path(const QString& p, PathFlavour f) {
    PathText out;
    QString s = p;
    if (f == PathFlavour::Windows) {
        s.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (s.startsWith(QStringLiteral("\\\\"))) {
            // UNC: \\server\share is the drive.
            const QStringList bits = s.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            // With fewer than two names there is no share, and the text is read further down as a
            // rooted path: "\\server" gives the anchor "\" and the part "server".
            if (bits.size() >= 2) {
                out.drive = QStringLiteral("\\\\") + bits[0] + QLatin1Char('\\') + bits[1];
                out.rooted = true;
                out.anchor = out.drive + QLatin1Char('\\');
                for (int i = 2; i < bits.size(); ++i) {
                    if (bits[i] != QStringLiteral(".")) {
                        out.parts << bits[i];
                    }
                }
                return out;
            }
        }
        if (s.size() >= 2 && s[1] == QLatin1Char(':') && s[0].isLetter()) {
            out.drive = s.left(2);
            s = s.mid(2);
        }
        if (s.startsWith(QLatin1Char('\\'))) {
            out.rooted = true;
        }
        // "C:a" gets the anchor "C:" without a backslash, so text() gives "C:a" back rather than
        // "C:\a".
        out.anchor = out.drive + (out.rooted ? QStringLiteral("\\") : QString());
        for (const QString& part : s.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            if (part != QStringLiteral(".")) {
                out.parts << part;
            }
        }
        return out;
    }
    if (s.startsWith(QLatin1Char('/'))) {
        out.rooted = true;
        out.anchor = QStringLiteral("/");
    }
    for (const QString& part : s.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QStringLiteral(".")) {
            out.parts << part;
        }
    }
    return out;
}

QStringList normalise_parts(const QStringList& parts) {
    QStringList out;
    for (const QString& part : parts) {
        if (part == QStringLiteral("..")) {
            // A leading ".." has nothing to remove and is dropped: "../a" gives "a", for a
            // relative path too.
            if (!out.isEmpty()) {
                out.removeLast();
            }
        } else {
            out << part;
        }
    }
    return out;
}

QString join_path(const QString& a, const QString& b, PathFlavour f) {
    if (a.isEmpty()) {
        return b;
    }
    const QChar sep = separator(f);
    const bool ends =
        a.endsWith(sep) || (f == PathFlavour::Windows && a.endsWith(QLatin1Char('/')));
    return ends ? a + b : a + sep + b;
}
