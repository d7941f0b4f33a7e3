#pragma once
// One field of a text record (the command-line tool's output, the as-run record): a tab, newline
// or backslash inside it is written "\t", "\n", "\\", any other control character as "\xNN" of its
// UTF-8 bytes, a byte of a file name that is not UTF-8 (DecodeFileName's lone surrogate) as "\xNN"
// of that byte, and any other lone surrogate, which has no UTF-8 form, as U+FFFD. Any thread.

#include <QString>

QString EscapeRecordField(const QString& field);
