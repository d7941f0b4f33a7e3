// brondavox-cli asrun [DATE]: the as-run record of a day, header included, one record per line.

#include <QDate>
#include <QFile>

#include "cli/CliSupport.h"
#include "common/FileNames.h"
#include "log/AsRunLog.h"

namespace {

// The file's fields are escaped already and its lines are printed as they stand. Only what the
// writer never puts there (a damaged or hand-edited file: bytes that are not UTF-8, control
// characters) is escaped, so nothing raw reaches a terminal or a script.
QString printableLine(const QByteArray& bytes) {
  const QString text = DecodeFileName(bytes);
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const char16_t unit = c.unicode();
    const bool loneByte = unit >= 0xDC80 && unit <= 0xDCFF && !(i > 0 && text.at(i - 1).isHighSurrogate());
    if (c == QLatin1Char('\t') || (!loneByte && unit >= 0x20 && unit != 0x7F && !(unit >= 0x80 && unit <= 0x9F))) {
      out += c;
    } else {
      out += bvx::cli::escapeField(QString(c));
    }
  }
  return out;
}

int runAsrun(const QStringList& args) {
  if (args.size() > 1) {
    bvx::cli::printError(QStringLiteral("usage: asrun [DATE]"));
    return 2;
  }
  QDate day = QDate::currentDate();
  if (!args.isEmpty()) {
    day = QDate::fromString(args.first(), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() || args.first().size() != 10) {
      bvx::cli::printError(QStringLiteral("invalid date \"%1\" (expected yyyy-mm-dd)").arg(bvx::cli::escapeField(args.first())));
      return 2;
    }
  }
  const QString path = AsRunFilePath(day);
  const FileStatus status = StatFile(path);
  if (status.kind == FileStatus::Missing) {
    bvx::cli::printError(QStringLiteral("no as-run record for %1 (%2): %3")
                             .arg(day.toString(QStringLiteral("yyyy-MM-dd")), FileErrorText(status.errorNumber),
                                  bvx::cli::escapeField(path)));
    return 1;
  }
  QFile file;
  QString error;
  QByteArray bytes;
  if (OpenFileByName(file, path, QIODevice::ReadOnly, &error)) {
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) error = file.errorString();
  }
  if (!error.isEmpty()) {
    bvx::cli::printError(bvx::cli::escapeField(error) + QStringLiteral(": ") + bvx::cli::escapeField(path));
    return 1;
  }
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    bvx::cli::printLine(printableLine(bytes.mid(start, end - start)));
    start = end + 1;
  }
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(asrun, "asrun [DATE]",
                      "prints the as-run record of a day (yyyy-mm-dd, default today): due, start, end, title, "
                      "sGUID, outcome, speech and music peak and mean levels in dBFS",
                      runAsrun)
