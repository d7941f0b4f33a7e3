// libFuzzer target for the document list reader: any bytes as "DocList.dat". Read_Peddle_List
// (through TPeddleItemStream) must take exactly the whole records, byte for byte; every field must
// read without straying out of its record; the tool's escaping must leave no control character;
// and a save of what was read must give back the whole records.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <unistd.h>

#include "cli/CliSupport.h"
#include "common/FileNames.h"
#include "documents/DocumentList.h"
#include "documents/PeddleItemStream.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A folder of this process's own for the files of each input.
const QString& workFolder() {
  static const QString folder = [] {
    QString base = QDir::tempPath() + QStringLiteral("/brondavox-fuzz-doclist-") + QString::number(::getpid());
    QDir().mkpath(base);
    std::atexit([] { QDir(workFolder()).removeRecursively(); });
    return base;
  }();
  return folder;
}

void checkPrintable(const QString& field) {
  const QString shown = bvx::cli::escapeField(field);
  for (const QChar c : shown) {
    const char16_t unit = c.unicode();
    check(unit >= 0x20 && unit != 0x7F && !(unit >= 0x80 && unit <= 0x9F));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString listFile = workFolder() + QStringLiteral("/DocList.dat");
  {
    QFile out;
    check(OpenFileByName(out, listFile, QIODevice::WriteOnly | QIODevice::Truncate));
    check(out.write(bytes) == bytes.size() && out.flush());
  }

  TDocList list;
  QString error;
  const bool read = Read_Peddle_List(list, listFile, &error);
  const qsizetype whole = bytes.size() / TPeddleItem::Size;
  check(read == (whole > 0));
  check(error.isEmpty());
  check(list.Count() == whole);
  for (int i = 0; i < list.Count(); ++i) {
    const TDocListRow& row = list.Row(i);
    check(row.Data != nullptr);
    const TPeddleItem& item = *row.Data;
    check(item.toBytes() == bytes.mid(i * TPeddleItem::Size, TPeddleItem::Size));
    check(row.Caption == item.DocTitle() && row.SubItem == item.TTSLib());
    // Every field the tool prints, within its width.
    check(item.DocTitle().size() <= 40 && item.TTSLib().size() <= 80);
    check(item.sGUID().size() <= 38);
    const TSpeechInfo speech = item.Speech();
    for (const QString& field : {item.sGUID(), item.DocTitle(), item.TTSLib(), speech.DefaultName(), speech.Name(),
                                 speech.Vendor(), speech.Age(), speech.Gender(), speech.Language(), speech.Version(),
                                 speech.StarLevel(), speech.Detail(), speech.AppID(), speech.Info()}) {
      check(!field.contains(QChar(0)));
      checkPrintable(field);
    }
    (void)item.Speed();
    (void)item.Pitch();
    (void)item.Format();
    (void)item.Volume();
    (void)speech.Rating();
  }

  // The stream's own record arithmetic over the same file.
  TPeddleItemStream stream(listFile, TPeddleItemStream::OpenRead);
  check(stream.IsOpen() && stream.NumRecs() == whole);
  if (whole > 0) {
    check(stream.Last() && stream.CurRec() == whole);
    check(!stream.NextRec());
    check(stream.First() && !stream.PrevRec());
  }

  // What was read saves back to exactly the whole records.
  if (whole > 0) {
    const QString savedFile = workFolder() + QStringLiteral("/Saved.dat");
    check(Save_Peddle_List(list, savedFile, &error));
    QFile back;
    check(OpenFileByName(back, savedFile, QIODevice::ReadOnly));
    check(back.readAll() == bytes.left(whole * TPeddleItem::Size));
  }
  return 0;
}
