#include "ui/GlobalHotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMetaObject>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "ui/X11KeyGrab.h"

namespace {

// The main keyboard's "1" and "2" as X names them; Ctrl alone must be held.
constexpr std::uint32_t kKeysymOne = 0x31;
constexpr std::uint32_t kKeysymTwo = 0x32;
// Identifiers handed out for the two keys; 0 stays "not registered".
constexpr int kHotKeyPlayId = 1;
constexpr int kHotKeyStopId = 2;

}  // namespace

// The X11 side: the grab on Qt's own connection and the filter that picks our key presses out of
// Qt's event stream before any window sees them.
class TGlobalHotkeys::TX11Hotkeys : public QAbstractNativeEventFilter {
 public:
  TX11Hotkeys(TGlobalHotkeys* owner, xcb_connection_t* connection) : FOwner(owner), FGrab(connection) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TX11Hotkeys() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  TX11Hotkeys(const TX11Hotkeys&) = delete;
  TX11Hotkeys& operator=(const TX11Hotkeys&) = delete;

  TX11KeyGrab& grab() { return FGrab; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const std::uint32_t keysym = FGrab.Match(static_cast<const xcb_generic_event_t*>(message));
    if (keysym == 0) return false;
    // Queued: the handlers may open a message box, whose own event loop must not run inside
    // Qt's event dispatch.
    if (keysym == kKeysymOne && FOwner->FHotKeyPlay != 0) {
      QMetaObject::invokeMethod(FOwner, &TGlobalHotkeys::PlayHotKeyPressed, Qt::QueuedConnection);
    } else if (keysym == kKeysymTwo && FOwner->FHotKeyStop != 0) {
      QMetaObject::invokeMethod(FOwner, &TGlobalHotkeys::StopHotKeyPressed, Qt::QueuedConnection);
    }
    return true;
  }

 private:
  TGlobalHotkeys* FOwner;
  TX11KeyGrab FGrab;
};

TGlobalHotkeys::TGlobalHotkeys(LogFunction log, QObject* parent) : QObject(parent), FLog(std::move(log)) {}

TGlobalHotkeys::~TGlobalHotkeys() { Unregister_HotKeys(); }

void TGlobalHotkeys::Register_HotKeys() {
  if (FX11) return;
  const QString platform = QGuiApplication::platformName();
  xcb_connection_t* connection = nullptr;
  if (platform == QLatin1String("xcb")) {
    if (const auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
      connection = x11->connection();
    }
  }
  if (connection == nullptr) {
    const QString reason = platform.startsWith(QLatin1String("wayland"))
                               ? QStringLiteral("Wayland 桌面不允许程序抢占全局按键")
                               : QStringLiteral("显示平台“%1”没有全局按键").arg(platform);
    if (FLog) FLog(QStringLiteral("全局热键 Ctrl+1 / Ctrl+2 不可用：%1，请使用一键启动、一键停止按钮").arg(reason));
    return;
  }
  FX11 = std::make_unique<TX11Hotkeys>(this, connection);
  // A combination another program holds is skipped without a word, as on every start where the
  // key is taken; the buttons still work.
  if (FX11->grab().Grab({kKeysymOne, XCB_MOD_MASK_CONTROL})) FHotKeyPlay = kHotKeyPlayId;
  if (FX11->grab().Grab({kKeysymTwo, XCB_MOD_MASK_CONTROL})) FHotKeyStop = kHotKeyStopId;
}

void TGlobalHotkeys::Unregister_HotKeys() {
  FHotKeyPlay = 0;
  FHotKeyStop = 0;
  FX11.reset();
}
