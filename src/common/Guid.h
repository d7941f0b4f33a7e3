#pragma once
// Document identifiers. Any thread.

#include <QString>

// A new GUID as 36 characters without braces: upper-case hex digits in groups 8-4-4-4-12.
QString NewGuidString();

// True when the text has exactly that form (hex digits of either case, hyphens at the group
// boundaries). Identifiers read from a list file name files the program writes and deletes,
// so no path is ever built from one that fails this check.
bool IsGuidString(const QString& text);
