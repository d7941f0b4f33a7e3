#pragma once
// The exit password (`Str_Main_Passwd`): kept in the settings store only as a salted hash, empty
// (no password) by default. The clear text is never stored or logged. Any thread.
//
// The hash is an Argon2id string under the value name "ExitPasswordHash" of the per-user settings
// store, QSettings("Orvane", "Hawkora"), beside the play policy.

#include <QString>

// The value name the hash is stored under.
QString ExitPasswordValueName();

// True when `typed` is the exit password; with no password stored only the empty text matches.
// The comparison takes the same time however much of the text matches. A store that cannot be
// read, or a stored value that is not a hash of ours, matches nothing: an unknown password never
// turns into no password.
bool ExitPasswordMatches(const QString& typed);

// Stores the hash of `password` as the new exit password; an empty password clears it. False with
// the reason in `error` when the store cannot be written.
bool StoreExitPassword(const QString& password, QString* error = nullptr);
