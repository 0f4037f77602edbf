#pragma once

#include <QCommandLineParser>
#include <optional>

// A subcommand's parser with --help; parse() prints usage errors and help itself and gives
// the exit status to end with, or nullopt to go on.
class CommandParser : public QCommandLineParser {
public:
    CommandParser(const QString& name, const QString& description,
                  const QString& positional_syntax);
    std::optional<int> parse(const QStringList& args, int min_positional, int max_positional = -1);

private:
    QString name_;
    QString syntax_;
};
