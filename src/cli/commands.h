/*
 * Declares the subcommands' entry points, which main looks up by name and calls with an
 * environment built for that one run; their result becomes the exit status unless the output
 * cannot be flushed.
 */
#pragma once

#include <QStringList>

// Naming the class is enough for references, so including this header does not pull in the
// environment's own.
class CliEnvironment;

// One function per subcommand: args start with the subcommand's name; gives the exit status.
int command_reconcile(CliEnvironment& env, const QStringList& args);
int command_plan(CliEnvironment& env, const QStringList& args);
int command_import(CliEnvironment& env, const QStringList& args);
int command_ls(CliEnvironment& env, const QStringList& args);
int command_edit(CliEnvironment& env, const QStringList& args);
int command_rename(CliEnvironment& env, const QStringList& args);
int command_rm(CliEnvironment& env, const QStringList& args);
int command_playlist(CliEnvironment& env, const QStringList& args);
int command_tags(CliEnvironment& env, const QStringList& args);
int command_restore_store(CliEnvironment& env, const QStringList& args);
int command_undo(CliEnvironment& env, const QStringList& args);
int command_redo(CliEnvironment& env, const QStringList& args);
int command_history(CliEnvironment& env, const QStringList& args);
