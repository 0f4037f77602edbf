/*
 * Parses one subcommand's arguments on top of Qt's parser, printing usage errors and help itself
 * and returning a status instead of ending the process.
 */
#include "cli/command_parser.h"

#include "cli/cli_output.h"

CommandParser::CommandParser(const QString& name, const QString& description,
                             const QString& positional_syntax)
    : name_(name), syntax_(positional_syntax) {
    setApplicationDescription(description);
    addHelpOption();
}

std::optional<int> CommandParser::parse(const QStringList& args, int min_positional,
                                        int max_positional) {
    QStringList full = args;
    // Qt skips the first element as the program's name, so args must have one; here it is
    // replaced.
    full[0] = QStringLiteral("bramble-cli ") + name_;
    if (!QCommandLineParser::parse(full)) {
        cli::err(QStringLiteral("bramble-cli %1: %2").arg(name_, errorText()));
        return int(cli::USAGE);
    }
    // Tested before the count, so --help works without the arguments.
    if (isSet(QStringLiteral("help"))) {
        // Qt names the executable's path in its first line; say how to call the command instead.
        QString help = helpText();
        // Without a line break indexOf() gives -1 and the whole text is kept.
        help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
        cli::out(QStringLiteral("Usage: bramble-cli %1 [options] %2\n").arg(name_, syntax_) +
                 help.trimmed());
        return int(cli::OK);
    }
    const qsizetype n = positionalArguments().size();
    // A negative maximum means no upper limit: (1, -1) takes one or more, (1, 1) exactly one.
    if (n < min_positional || (max_positional >= 0 && n > max_positional)) {
        cli::err(QStringLiteral("bramble-cli %1: expected %2 (see --help)").arg(name_, syntax_));
        return int(cli::USAGE);
    }
    return std::nullopt;
}
