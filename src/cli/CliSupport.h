#pragma once
// The command-line tool's shared pieces: the subcommand registry and the record output.
//
// Output is UTF-8, one record per line, fields separated by a tab; a tab, newline or backslash
// inside a field is written "\t", "\n", "\\", any other control character as "\xNN" of its UTF-8
// bytes, and a byte of a file name that is not UTF-8 as "\xNN" of that byte. Errors go to standard
// error with a non-zero exit; output that cannot be written is such an error.

#include <QString>
#include <QStringList>

#include <functional>

namespace bvx::cli {

// Runs a subcommand with the arguments after its name; returns the process exit status.
using CommandFn = std::function<int(const QStringList& args)>;
// Starts slow work of a subcommand (the speech engine, say) from the raw arguments after its name,
// before the program's own start-up, so that the two go on side by side. Only a hint: the command
// still checks its arguments and does everything itself when it runs.
using EarlyStartFn = void (*)(int argc, char** argv);

struct Command {
  QString name;
  QString usage;    // e.g. "doclist [FILE]"
  QString summary;  // one line for --help
  CommandFn run;
  EarlyStartFn earlyStart = nullptr;
};

// Adds a subcommand to the registry; used through BRONDAVOX_CLI_COMMAND below.
bool registerCommand(Command command);
const QList<Command>& commands();

// Escapes one field as the output format says: tab, newline and backslash as "\t", "\n", "\\",
// other control characters and the bytes of a file name that are not UTF-8 as "\xNN".
QString escapeField(const QString& field);
// Writes one record (fields joined by tabs, then a newline) to standard output.
void printRecord(const QStringList& fields);
// Writes a line to standard output as it is (no escaping).
void printLine(const QString& line);
// Writes "brondavox-cli: <message>" to standard error.
void printError(const QString& message);
// Flushes and closes standard output; when any of its output could not be written, says so on
// standard error and turns a success into exit status 1. Called once, as the process ends.
int finishOutput(int status);

// SIGINT and SIGTERM caught (or, with false, back to their default action), so that a command
// running until it is stopped can end cleanly: it polls stopSignal() between its steps.
void catchStopSignals(bool catchThem);
// The stop signal that arrived (SIGINT or SIGTERM); 0 while none has.
int stopSignal();
void clearStopSignal();

}  // namespace bvx::cli

// Registers a subcommand from its own source file:
//   BRONDAVOX_CLI_COMMAND(doclist, "doclist [FILE]", "prints the document list", runDoclist)
#define BRONDAVOX_CLI_COMMAND(id, usageText, summaryText, function)                         \
  namespace {                                                                              \
  const bool registered_##id = ::bvx::cli::registerCommand(                                \
      {QStringLiteral(#id), QStringLiteral(usageText), QStringLiteral(summaryText), function}); \
  }

// The same, with work the command starts before the program's own start-up (see EarlyStartFn).
#define BRONDAVOX_CLI_COMMAND_EARLY(id, usageText, summaryText, function, early)                     \
  namespace {                                                                                       \
  const bool registered_##id = ::bvx::cli::registerCommand(                                         \
      {QStringLiteral(#id), QStringLiteral(usageText), QStringLiteral(summaryText), function, early}); \
  }
