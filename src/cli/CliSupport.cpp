#include "cli/CliSupport.h"

#include <cerrno>
#include <cstdio>

#include "common/FileNames.h"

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

void appendByteEscape(QString& out, unsigned byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += QLatin1String("\\x");
  out += QLatin1Char(digits[(byte >> 4) & 0xF]);
  out += QLatin1Char(digits[byte & 0xF]);
}

// errno of the first write to standard output that failed; 0 while every write went through.
int outputErrno = 0;

void noteOutput(bool ok) {
  if (!ok && outputErrno == 0) outputErrno = errno != 0 ? errno : EIO;
}

}  // namespace

QString escapeField(const QString& field) {
  QString out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    const QChar c = field.at(i);
    const char16_t unit = c.unicode();
    if (c == QLatin1Char('\\')) {
      out += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\t')) {
      out += QStringLiteral("\\t");
    } else if (c == QLatin1Char('\n')) {
      out += QStringLiteral("\\n");
    } else if (unit < 0x20 || unit == 0x7F) {
      // A NUL, an escape or any other control would reach a terminal or a script as it is.
      appendByteEscape(out, unit);
    } else if (unit >= 0x80 && unit <= 0x9F) {
      // The C1 controls: written as their two UTF-8 bytes, so \xNN always stands for one byte.
      appendByteEscape(out, 0xC2);
      appendByteEscape(out, unit);
    } else if (unit >= 0xDC80 && unit <= 0xDCFF && !(i > 0 && field.at(i - 1).isHighSurrogate())) {
      // A byte of a file name that is not UTF-8 (DecodeFileName keeps it as U+DC80..U+DCFF).
      appendByteEscape(out, unit - 0xDC00u);
    } else {
      out += c;
    }
  }
  return out;
}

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

}  // namespace bvx::cli
