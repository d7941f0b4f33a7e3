#pragma once
// GBK (code page 936): the 8-bit text of the log, the document text files and the short texts of
// the records. Any thread.

#include <QByteArray>
#include <QString>

// The text in GBK; a character GBK lacks becomes "?", as the platform's conversion does.
QByteArray ToGbk(const QString& text);

// The text decoded from GBK; a byte sequence that is not GBK becomes U+FFFD.
QString FromGbk(const QByteArray& bytes);

// The longest prefix of at most maxBytes bytes that ends on a whole GBK character, so a cut
// never leaves half of a two-byte character behind.
QByteArray CutGbk(const QByteArray& gbk, int maxBytes);
