#pragma once
// The exit password (`Str_Main_Passwd`): kept in the settings store only as a salted hash, empty
// (no password) by default. The clear text is never stored or logged. Any thread.

#include <QString>

// True when `typed` is the exit password; with no password stored only the empty text matches.
// The comparison takes the same time however much of the text matches.
bool ExitPasswordMatches(const QString& typed);

// Stores the hash of `password` as the new exit password; an empty password clears it. False with
// the reason in `error` when the store cannot be written.
bool StoreExitPassword(const QString& password, QString* error = nullptr);
