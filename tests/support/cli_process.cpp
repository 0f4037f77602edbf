/*
 * Puts the built bramble-cli into a test's folder and runs it there, collecting exit code and
 * output. install_cli must come first, since both ways of running start the copy.
 */
#include "support/cli_process.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace fixtures {

// QFile::copy does not overwrite, so a second install into the same folder gives false.
bool install_cli(const QString& app_dir) {
    const QString cli = app_dir + "/bramble-cli";
    return QFile::copy(QStringLiteral(BRAMBLE_BINARY_DIR "/bramble-cli"), cli) &&
           QFile::setPermissions(cli, QFile::permissions(cli) | QFileDevice::ExeOwner);
}

CliResult run_cli(const QString& app_dir, const QStringList& args, const QStringList& wrapper) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(app_dir);
    const QString cli = app_dir + "/bramble-cli";
    if (wrapper.isEmpty()) {
        p.start(cli, args);
    } else {
        p.start(wrapper.front(), wrapper.mid(1) + QStringList{cli} + args);
    }
    if (!p.waitForFinished(120000)) {
        return {};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

CliResult run_cli_unprivileged(const QString& app_dir, const QStringList& args) {
    // Root regains its capabilities when a program starts, but only within the bounding set, so
    // these two stay lost to the CLI.
    static const QStringList drop = {"--bounding-set=-dac_override,-dac_read_search"};
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    // Tried on a harmless command first, so a refusal by setpriv is not taken for the CLI's own
    // exit code.
    if (setpriv.isEmpty() || QProcess::execute(setpriv, drop + QStringList{"true"}) != 0) {
        return {};
    }
    return run_cli(app_dir, args, QStringList{setpriv} + drop);
}

} // namespace fixtures
