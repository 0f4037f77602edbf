#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <vector>

// Everything the command-line tool prints goes through here.
namespace cli {

enum ExitCode { OK = 0, SOME_FAILED = 1, USAGE = 2 };

void out(const QString& text);
void err(const QString& text);
void print_json(const nlohmann::ordered_json& value);
// Columns padded to their widest cell, a header row first.
void print_table(const QStringList& headers, const std::vector<QStringList>& rows);
std::string utf8(const QString& s);

// A progress bar with counts and the current file on standard error, drawn only when that
// is a terminal (or when forced); silent otherwise.
class Progress {
public:
    explicit Progress(bool force = false);
    ~Progress();
    void update(int done, int total, const QString& name = QString());
    bool active() const { return active_; }

private:
    bool active_;
    bool drawn_ = false;
    // Redraws are spaced out: a terminal line per file would cost more than the files.
    QElapsedTimer since_draw_;
};

} // namespace cli
