// brondavox-cli doclist [FILE]: the document list, one record per line.

#include <cerrno>

#include "cli/CliSupport.h"
#include "common/FileNames.h"
#include "common/ProgramHome.h"
#include "documents/DocumentList.h"

namespace {

int runDoclist(const QStringList& args) {
  if (args.size() > 1) {
    bvx::cli::printError(QStringLiteral("usage: doclist [FILE]"));
    return 2;
  }
  const bool defaultFile = args.isEmpty();
  const QString fileName = defaultFile ? ProgramHomePath() + QStringLiteral("List/DocList.dat") : args.first();
  // The program starts with an empty list when its list file does not exist yet.
  const FileStatus status = StatFile(fileName);
  if (defaultFile && status.kind == FileStatus::Missing && status.errorNumber == ENOENT) return 0;
  // Only a regular file is read: a FIFO under the name would hold the tool forever.
  const QString problem = ReadableFileProblem(fileName);
  if (!problem.isEmpty()) {
    bvx::cli::printError(problem + QStringLiteral(": ") + bvx::cli::escapeField(fileName));
    return 1;
  }
  TDocList list;
  QString error;
  if (!Read_Peddle_List(list, fileName, &error) && !error.isEmpty()) {
    bvx::cli::printError(bvx::cli::escapeField(error));
    return 1;
  }
  for (int i = 0; i < list.Count(); ++i) {
    const TDocListRow& row = list.Row(i);
    if (!row.Data) continue;
    const TPeddleItem& item = *row.Data;
    bvx::cli::printRecord({QString::number(i), item.sGUID(), item.DocTitle(), item.TTSLib(),
                           QString::number(item.OnLine() ? 1 : 0), QString::number(item.Speed()),
                           QString::number(item.Pitch()), QString::number(item.Format()),
                           QString::number(item.Volume()), QString::number(item.UseBGM() ? 1 : 0),
                           item.Speech().DefaultName()});
  }
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(doclist, "doclist [FILE]",
                      "prints each document record: index, sGUID, title, voice, online, speed, pitch, "
                      "format, volume, background sound, voice DefaultName",
                      runDoclist)
