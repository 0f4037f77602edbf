/*
 * Reads the tags of one file and prints them as text or JSON, after writing them first if any tag
 * option was given. The current values are always read before the options are laid over them,
 * since a write replaces all five at once. Kind and duration are taken after a possible write, so
 * both kinds of output describe the file as it is at the end.
 */
#include "audio/tag_io.h"
#include "cli/cli_environment.h"
#include "cli/cli_output.h"
#include "cli/command_parser.h"
#include "cli/commands.h"

#include <QFileInfo>

int command_tags(CliEnvironment& env, const QStringList& args) {
    env.set_read_only();
    CommandParser p(QStringLiteral("tags"),
                    QStringLiteral("Read the five tags of an MP3 or M4A file; with any of the "
                                   "options, write all five (options not given keep their value)."),
                    QStringLiteral("FILE"));
    // These names are looked up again by the take() calls below, so a tag added here needs a call
    // there too.
    for (const char* name : {"title", "album", "artist", "composer", "genre"}) {
        p.addOption({QString::fromLatin1(name),
                     QStringLiteral("Set the %1.").arg(QString::fromLatin1(name)),
                     QStringLiteral("TEXT")});
    }
    p.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    if (auto done = p.parse(args, 1, 1)) {
        return *done;
    }
    const QString file = QFileInfo(p.positionalArguments().at(0)).absoluteFilePath();
    if (!QFileInfo(file).isFile()) {
        cli::err(QStringLiteral("bramble-cli tags: %1: no such file").arg(file));
        // A wrong FILE counts as a usage error; a failed write further down gives SOME_FAILED.
        return cli::USAGE;
    }
    TagSet tags = TagIO::read_basic(file);
    bool write = false;
    // Lays one option over the value read from the file and notes that a write is needed. It asks
    // whether the option is set, not whether it has text, so --title "" empties the title. With
    // only --genre Jazz, the other four fields go back as they were read.
    auto take = [&](const char* name, QString& field) {
        if (p.isSet(QString::fromLatin1(name))) {
            field = p.value(QString::fromLatin1(name));
            write = true;
        }
    };
    take("title", tags.title);
    take("album", tags.album);
    take("artist", tags.artist);
    take("composer", tags.composer);
    take("genre", tags.genre);
    if (write) {
        try {
            TagIO::write_all(file, tags.title, tags.album, tags.artist, tags.composer, tags.genre);
        } catch (const std::exception& e) {
            cli::err(
                QStringLiteral("bramble-cli tags: %1: %2").arg(file, QString::fromUtf8(e.what())));
            return cli::SOME_FAILED;
        }
        // Read again so that what is printed is what the file now holds, not what was asked for.
        tags = TagIO::read_basic(file);
    }
    const QString kind = TagIO::sniff_kind(file);
    const qint64 duration = TagIO::duration_ms(file);
    if (p.isSet(QStringLiteral("json"))) {
        // The ordered type keeps the keys in the order they are added here.
        nlohmann::ordered_json j;
        j["path"] = cli::utf8(file);
        j["kind"] = cli::utf8(kind);
        j["duration_ms"] = duration;
        j["title"] = cli::utf8(tags.title);
        j["album"] = cli::utf8(tags.album);
        j["artist"] = cli::utf8(tags.artist);
        j["composer"] = cli::utf8(tags.composer);
        j["genre"] = cli::utf8(tags.genre);
        cli::print_json(j);
    } else {
        cli::out(QStringLiteral("Kind:      %1").arg(kind));
        cli::out(QStringLiteral("Duration:  %1 ms").arg(duration));
        cli::out(QStringLiteral("Title:     %1").arg(tags.title));
        cli::out(QStringLiteral("Album:     %1").arg(tags.album));
        cli::out(QStringLiteral("Artist:    %1").arg(tags.artist));
        cli::out(QStringLiteral("Composer:  %1").arg(tags.composer));
        cli::out(QStringLiteral("Genre:     %1").arg(tags.genre));
    }
    return cli::OK;
}
