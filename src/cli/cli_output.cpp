/*
 * Turns text, JSON, tables and progress into UTF-8 on the two standard streams. Results go to
 * standard output; errors and the progress bar go to standard error, so piping a command's output
 * captures neither of them. print_table() measures its columns first and then sends each line
 * through out(). Progress draws over one terminal line again and again, and its destructor ends
 * that line.
 */
#include "cli/cli_output.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace cli {

std::string utf8(const QString& s) {
    return s.toStdString();
}

void out(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

void err(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

void print_json(const nlohmann::ordered_json& value) {
    std::fputs((value.dump(2) + "\n").c_str(), stdout);
}

void print_table(const QStringList& headers, const std::vector<QStringList>& rows) {
    std::vector<qsizetype> widths(headers.size());
    for (qsizetype i = 0; i < headers.size(); ++i) {
        widths[i] = headers[i].size();
    }
    // Cells beyond the last header are neither measured nor printed.
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size() && i < headers.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    auto line = [&](const QStringList& cells) {
        QString text;
        for (qsizetype i = 0; i < headers.size(); ++i) {
            // value(i) gives an empty cell past the end, so a row may be shorter than the header.
            const QString cell = cells.value(i);
            // The widest cell plus two spaces makes the gap; the last column stays unpadded to
            // avoid trailing blanks.
            text += i + 1 < headers.size() ? cell.leftJustified(widths[i] + 2) : cell;
        }
        out(text.trimmed().isEmpty() ? QString() : text);
    };
    line(headers);
    for (const QStringList& row : rows) {
        line(row);
    }
}

Progress::Progress(bool force) : active_(force || isatty(fileno(stderr))) {}

// Ends the bar's line so that what is printed next starts on a fresh one.
Progress::~Progress() {
    if (drawn_) {
        std::fputs("\n", stderr);
    }
}

void Progress::update(int done, int total, const QString& name) {
    if (!active_) {
        return;
    }
    constexpr qint64 REDRAW_MS = 50;
    // The first and the last update skip the wait, so the bar finishes on the full count.
    if (drawn_ && done < total && since_draw_.isValid() && since_draw_.elapsed() < REDRAW_MS) {
        return;
    }
    since_draw_.start();
    const int width = 30;
    // Integer division rounds down: 5 of 20 gives 5 * 30 / 20 = 7 marks and 23 dashes. A total of
    // 0 draws an empty bar instead of dividing by it.
    const int filled = total > 0 ? std::clamp(done * width / total, 0, width) : 0;
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
    QString line = QStringLiteral("\r[%1] %2/%3 %4")
                       .arg(bar)
                       .arg(done)
                       .arg(total)
                       .arg(QFileInfo(name).fileName());
    // A fixed length overwrites what a longer name left behind; the leading carriage return is one
    // of the 120 characters.
    line = line.left(120).leftJustified(120);
    std::fputs(line.toUtf8().constData(), stderr);
    drawn_ = true;
}

} // namespace cli
