#pragma once
// A document's text file ("<sGUID>.txt" in the documents text folder): plain lines separated by
// CR LF. Written in GBK without a byte-order mark, unless the text was loaded from a file with a
// UTF-8 or UTF-16 mark, whose encoding and mark later saves keep. Read with mark detection (no
// mark: GBK). Any thread.

#include <QString>

enum class TDocTextEncoding { Gbk, Utf8Bom, Utf16LeBom, Utf16BeBom };

struct TDocTextFile {
  QString Text;
  TDocTextEncoding Encoding = TDocTextEncoding::Gbk;
};

// Reads a text file by its byte-order mark. Only a regular file (links followed) is read; false
// with the reason (FileErrorText's words) in `error` otherwise.
bool Read_Doc_Text_File(const QString& fileName, TDocTextFile* text, QString* error = nullptr);

// The file's bytes for a text in an encoding (the mark first, when the encoding has one). A GBK
// text keeps "?" for a character GBK lacks.
QByteArray Doc_Text_Bytes(const QString& text, TDocTextEncoding encoding);
