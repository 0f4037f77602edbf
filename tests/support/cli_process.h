#pragma once

#include <QString>
#include <QStringList>

namespace fixtures {

struct CliResult {
    int status = -1; // -1 when it could not run or did not end within two minutes
    QString out;
    QString err;
};

// Copies the built bramble-cli into app_dir, executable, as the portable folder holds it;
// false when it could not be copied.
bool install_cli(const QString& app_dir);

// The bramble-cli copied into app_dir, run from there with args, as a user runs it; with a
// wrapper (a program and its arguments, such as setpriv's) it runs through that program.
CliResult run_cli(const QString& app_dir, const QStringList& args, const QStringList& wrapper = {});

// The same as an ordinary user: root without the right to pass over file permissions. Status
// -1 when this system cannot drop that right.
CliResult run_cli_unprivileged(const QString& app_dir, const QStringList& args);

} // namespace fixtures
