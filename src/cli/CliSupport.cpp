#include "cli/CliSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "common/FileNames.h"
#include "common/RecordField.h"

namespace bvx::cli {

namespace {
QList<Command>& registry() {
  static QList<Command> list;
  return list;
}
}  // namespace

bool registerCommand(Command command) {
  registry().append(std::move(command));
  return true;
}

const QList<Command>& commands() { return registry(); }

namespace {

// errno of the first write to standard output that failed; 0 while every write went through.
int outputErrno = 0;

void noteOutput(bool ok) {
  if (!ok && outputErrno == 0) outputErrno = errno != 0 ? errno : EIO;
}

}  // namespace

QString escapeField(const QString& field) { return EscapeRecordField(field); }

void printRecord(const QStringList& fields) {
  QStringList escaped;
  escaped.reserve(fields.size());
  for (const QString& f : fields) escaped.append(escapeField(f));
  printLine(escaped.join(QLatin1Char('\t')));
}

void printLine(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  errno = 0;
  noteOutput(std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) ==
             static_cast<size_t>(bytes.size()));
  noteOutput(std::fputc('\n', stdout) != EOF);
}

void printError(const QString& message) {
  const QByteArray bytes = (QStringLiteral("brondavox-cli: ") + message).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int finishOutput(int status) {
  // Buffered output fails only when it is flushed, and some file systems report a failed write
  // only at the close: both are checked, so output that never arrived is never a success.
  errno = 0;
  noteOutput(std::fflush(stdout) == 0 && std::ferror(stdout) == 0);
  errno = 0;
  noteOutput(std::fclose(stdout) == 0);
  if (outputErrno == 0) return status;
  printError(QStringLiteral("cannot write standard output: ") + FileErrorText(outputErrno));
  return status != 0 ? status : 1;
}

namespace {
volatile std::sig_atomic_t caughtStopSignal = 0;
void noteStopSignal(int signal) { caughtStopSignal = signal; }
}  // namespace

void catchStopSignals(bool catchThem) {
  struct sigaction action {};
  action.sa_handler = catchThem ? &noteStopSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() { return caughtStopSignal; }
void clearStopSignal() { caughtStopSignal = 0; }

}  // namespace bvx::cli
