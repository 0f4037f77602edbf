#include "support/cli_process.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace fixtures {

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

} // namespace fixtures
