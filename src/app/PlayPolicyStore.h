#pragma once
// The play policy's per-user store: QSettings("Orvane", "Hawkora") with seven 32-bit integer
// values (on Linux the file $XDG_CONFIG_HOME/Orvane/Hawkora.conf). UI thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "documents/Records.h"

// The seven value names, in the order of the store.
const QStringList& PlayPolicyValueNames();

// The file that holds the store.
QString PlayPolicyStorePath();
// Why the store's file cannot be used; empty when it can. Only a regular file (links followed) or
// none at all will do: the store never reads from a FIFO or a device, and never replaces one (or a
// folder) with a text file.
QString PlayPolicyStoreProblem();

// Fills the record from the store, in the order of the value names. A missing value, or one that
// is not a 32-bit integer, gets its default written and used. "DocIntervalBGM" and "DocPlayMode"
// keep their low 8 bits. An unusable store leaves the record as it was and writes nothing. True
// when the store was read and every default it lacked was stored.
bool Load_Play_Policy(TPlayPolicySetup& policy);

// Writes all seven values ("DocPlayInterval" as 1 or 0). A store that already holds them is not
// written at all. False when the store is unusable or the values could not be stored.
bool Save_Play_Policy(const TPlayPolicySetup& policy);

// Reads a stored text as a 32-bit integer; nothing when it is not one.
std::optional<std::int32_t> ParsePolicyInt32(const QString& text);

// The values the program offers for a value name (the ranges of the policy panel): 0..1, 0..43200,
// 0..100, 0..2 and 0..10000 for the three fades. False for an unknown name.
bool PlayPolicyValueRange(const QString& name, std::int32_t* minimum, std::int32_t* maximum);

// Sets one field by its value name, as loading would read the value; false for an unknown name.
bool SetPlayPolicyValue(TPlayPolicySetup& policy, const QString& name, std::int32_t value);
// The field of a value name as the store holds it.
std::int32_t PlayPolicyValue(const TPlayPolicySetup& policy, const QString& name);
