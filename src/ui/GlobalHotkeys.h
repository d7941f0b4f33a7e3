#pragma once
// Ctrl+1 (one-key start) and Ctrl+2 (one-key stop) while other programs have the focus. On X11 the
// keys are grabbed on the root window with the NumLock/CapsLock variants; on Wayland through the
// desktop portal where the desktop offers it; elsewhere one log line says hotkeys are unavailable.
// UI thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TPortalShortcuts;

class TGlobalHotkeys : public QObject {
  Q_OBJECT
 public:
  using LogFunction = std::function<void(const QString& message)>;
  explicit TGlobalHotkeys(LogFunction log, QObject* parent = nullptr);
  ~TGlobalHotkeys() override;

  // Registers both keys. A key another program holds leaves its identifier 0; the buttons still work.
  // On Wayland the desktop answers later (it may ask the user first): the identifiers turn non-zero
  // when it has bound the keys, or one log line says why there are none.
  void Register_HotKeys();
  // The Wayland way on the given bus: Register_HotKeys hands it the session bus.
  void Register_HotKeysThroughPortal(const QDBusConnection& bus);
  // Releases what Register_HotKeys took. Safe to call twice.
  void Unregister_HotKeys();

  // Identifiers of the two keys; 0 when not registered.
  int HotKey_Play() const { return FHotKeyPlay; }
  int HotKey_Stop() const { return FHotKeyStop; }

 signals:
  void PlayHotKeyPressed();
  void StopHotKeyPressed();

 protected:
  LogFunction FLog;
  int FHotKeyPlay = 0;
  int FHotKeyStop = 0;

 private:
  class TX11Hotkeys;
  std::unique_ptr<TX11Hotkeys> FX11;
  std::unique_ptr<TPortalShortcuts> FPortal;
  void LogUnavailable(const QString& reason);
};
