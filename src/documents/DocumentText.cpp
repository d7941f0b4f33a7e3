/*
 * Turns a document's text file into a QString and back. Reading picks the encoding from the
 * byte-order mark and records it in TDocTextFile. Passing that Encoding to Doc_Text_Bytes puts the
 * same mark back when the text is saved.
 */
#include "documents/DocumentText.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include "common/FileNames.h"
#include "common/GbkText.h"

bool Read_Doc_Text_File(const QString& fileName, TDocTextFile* text, QString* error) {
  QByteArray bytes;
  // On a failed read `text` is left as it was.
  if (!ReadFileByName(fileName, &bytes, error)) return false;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text->Encoding = TDocTextEncoding::Utf8Bom;
    text->Text = QString::fromUtf8(bytes.mid(3));
  } else if (bytes.startsWith("\xFF\xFE")) {
    text->Encoding = TDocTextEncoding::Utf16LeBom;
    text->Text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
  } else if (bytes.startsWith("\xFE\xFF")) {
    text->Encoding = TDocTextEncoding::Utf16BeBom;
    text->Text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
  } else {
    // A file with no mark, an empty file included, is read as GBK.
    text->Encoding = TDocTextEncoding::Gbk;
    text->Text = FromGbk(bytes);
  }
  return true;
}

QByteArray Doc_Text_Bytes(const QString& text, TDocTextEncoding encoding) {
  switch (encoding) {
    case TDocTextEncoding::Utf8Bom:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TDocTextEncoding::Utf16LeBom:
      return QByteArray("\xFF\xFE") + QByteArray(QStringEncoder(QStringEncoder::Utf16LE).encode(text));
    case TDocTextEncoding::Utf16BeBom:
      return QByteArray("\xFE\xFF") + QByteArray(QStringEncoder(QStringEncoder::Utf16BE).encode(text));
    case TDocTextEncoding::Gbk:
      break;
  }
  // The Gbk case breaks out of the switch to here: GBK bytes with no mark in front.
  return ToGbk(text);
}
