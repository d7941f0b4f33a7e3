// brondavox-cli: the command-line tool over the same core as the desktop program, for scripts,
// kiosks without a screen, and checks.

#include <QCoreApplication>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "cli/CliSupport.h"
#include "common/FileNames.h"
#include "common/Version.h"

namespace {

void printHelp() {
  QList<bvx::cli::Command> list = bvx::cli::commands();
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  bvx::cli::printLine(QStringLiteral("brondavox-cli %1: the Brondavox broadcaster from the command line")
                          .arg(GetAppVersionText()));
  bvx::cli::printLine(QString());
  bvx::cli::printLine(QStringLiteral("usage: brondavox-cli COMMAND [ARGS...]"));
  bvx::cli::printLine(QString());
  bvx::cli::printLine(QStringLiteral("commands:"));
  for (const auto& command : list) {
    bvx::cli::printLine(QStringLiteral("  %1").arg(command.usage));
    bvx::cli::printLine(QStringLiteral("      %1").arg(command.summary));
  }
  bvx::cli::printLine(QString());
  bvx::cli::printLine(QStringLiteral(
      "Homes: BRONDAVOX_HOME (program home), BRONDAVOX_DOCS (documents), XDG_CONFIG_HOME (settings)."));
}

#ifndef BRONDAVOX_CLI_FULL
// The full program beside this one in the build tree, or in its installed place below the prefix;
// never looked up through PATH or the current folder.
QByteArray fullProgramPath() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  QByteArray folder(self, static_cast<int>(length));
  folder.truncate(folder.lastIndexOf('/'));
  for (const QByteArray& candidate : QList<QByteArray>{folder + "/brondavox-cli-full",
                                      folder + "/../" + QByteArray(BRONDAVOX_CLI_FULL_INSTALLED)}) {
    if (::access(candidate.constData(), X_OK) == 0) return candidate;
  }
  return {};
}

// Hands the whole command line to the full program, which knows every command. Returns only when
// that program cannot be started.
int runFullProgram(char** argv) {
  const QByteArray program = fullProgramPath();
  if (program.isEmpty()) {
    bvx::cli::printError(QStringLiteral("the audio commands are not installed beside brondavox-cli"));
    return 2;
  }
  ::execv(program.constData(), argv);
  bvx::cli::printError(QStringLiteral("cannot start %1: %2")
                           .arg(DecodeFileName(program), QString::fromLocal8Bit(::strerror(errno))));
  return 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Slow work a command can start at once (see EarlyStartFn) goes on beside everything below.
  if (argc >= 2) {
    for (const auto& command : bvx::cli::commands()) {
      if (command.earlyStart && command.name == QLatin1String(argv[1])) command.earlyStart(argc - 2, argv + 2);
    }
  }
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("brondavox-cli"));
  // Arguments byte for byte: a file name in GBK or Latin-1 must reach the file system unchanged,
  // which Qt's own decoding of the arguments would not allow.
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(DecodeFileName(QByteArray(argv[i])));
#ifndef BRONDAVOX_CLI_FULL
  // Help lists every command, so the full program gives it.
  const bool ownCommand =
      !args.isEmpty() && std::any_of(bvx::cli::commands().begin(), bvx::cli::commands().end(),
                                     [&](const auto& command) { return command.name == args.first(); });
  if (!ownCommand && !(args.size() == 1 && args.first() == QLatin1String("--version"))) return runFullProgram(argv);
#endif
  if (args.isEmpty()) {
    printHelp();
    return bvx::cli::finishOutput(2);
  }
  const QString name = args.takeFirst();
  if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
    printHelp();
    return bvx::cli::finishOutput(0);
  }
  if (name == QLatin1String("--version")) {
    bvx::cli::printLine(GetAppVersionText());
    return bvx::cli::finishOutput(0);
  }
  for (const auto& command : bvx::cli::commands()) {
    if (command.name == name) return bvx::cli::finishOutput(command.run(args));
  }
  bvx::cli::printError(QStringLiteral("unknown command \"%1\"; see brondavox-cli --help").arg(name));
  return bvx::cli::finishOutput(2);
}
