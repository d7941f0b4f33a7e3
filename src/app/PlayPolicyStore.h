#pragma once
// The play policy's per-user store: QSettings("Orvane", "Hawkora") with seven 32-bit integer
// values. UI thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "documents/Records.h"

// The seven value names, in the order of the store.
const QStringList& PlayPolicyValueNames();

// Fills the record from the store, in the order of the value names. A missing value, or one that
// is not a 32-bit integer, gets its default written and used. "DocIntervalBGM" and "DocPlayMode"
// keep their low 8 bits. An unreadable store leaves the record as it was.
void Load_Play_Policy(TPlayPolicySetup& policy);

// Writes all seven values ("DocPlayInterval" as 1 or 0). An unwritable store is not reported.
void Save_Play_Policy(const TPlayPolicySetup& policy);

// Reads a stored text as a 32-bit integer; nothing when it is not one.
std::optional<std::int32_t> ParsePolicyInt32(const QString& text);

// Sets one field by its value name, as loading would read the value; false for an unknown name.
bool SetPlayPolicyValue(TPlayPolicySetup& policy, const QString& name, std::int32_t value);
// The field of a value name as the store holds it.
std::int32_t PlayPolicyValue(const TPlayPolicySetup& policy, const QString& name);
