#pragma once
// Reading one text value of the program's settings store, QSettings("Orvane", "Hawkora") (on Linux
// $XDG_CONFIG_HOME/Orvane/Hawkora.conf), for the parts of the program that must not depend on the
// application library that owns the store's writing. Any thread.

#include <QString>

// The value `name` of the store as text, trimmed; empty when the value or the store is missing.
// False with a reason in `error` when the store cannot be read: a folder, FIFO or device under
// its name (never opened, so nothing blocks) or a file that is not a settings file.
bool ReadSettingsText(const QString& name, QString* value, QString* error = nullptr);
