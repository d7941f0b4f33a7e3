#include "cli/CliSupport.h"

#include <cstdio>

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

QString escapeField(const QString& field) {
  QString out;
  out.reserve(field.size());
  for (const QChar c : field) {
    if (c == QLatin1Char('\\')) {
      out += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\t')) {
      out += QStringLiteral("\\t");
    } else if (c == QLatin1Char('\n')) {
      out += QStringLiteral("\\n");
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF &&
               (out.isEmpty() || !out.back().isHighSurrogate())) {
      // A byte of a file name that is not UTF-8 (DecodeFileName): shown as that byte.
      out += QStringLiteral("\\x%1").arg(c.unicode() - 0xDC00, 2, 16, QLatin1Char('0'));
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
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fputc('\n', stdout);
}

void printError(const QString& message) {
  const QByteArray bytes = (QStringLiteral("brondavox-cli: ") + message).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fputc('\n', stderr);
}

}  // namespace bvx::cli
