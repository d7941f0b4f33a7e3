#pragma once
// Ctrl+1 (one-key start) and Ctrl+2 (one-key stop) while other programs have the focus. On X11 the
// keys are grabbed on the root window with the NumLock/CapsLock variants; on Wayland through the
// desktop portal where the desktop offers it; elsewhere one log line says hotkeys are unavailable.
// UI thread.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TGlobalHotkeys : public QObject {
  Q_OBJECT
 public:
  using LogFunction = std::function<void(const QString& message)>;
  explicit TGlobalHotkeys(LogFunction log, QObject* parent = nullptr);
  ~TGlobalHotkeys() override;

  // Registers both keys. A key another program holds leaves its identifier 0; the buttons still work.
  void Register_HotKeys();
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
};
