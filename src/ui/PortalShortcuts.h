#pragma once
// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), the way a
// Wayland desktop lets a program have keys while other programs have the focus. Everything goes
// asynchronously over the given bus: the desktop may ask the user before it binds anything, and
// the window must keep working meanwhile. The outcome arrives as Bound or Unavailable; presses of a
// bound shortcut arrive as Activated. The desktop program hands it the session bus, tests a
// private bus with a stand-in portal. UI thread (the thread the object lives in).

#include <QDBusConnection>
#include <QMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusArgument;
class QDBusPendingCallWatcher;

// One shortcut as the portal's messages carry it, (sa{sv}): its id and its properties
// ("description", "preferred_trigger" on the way in; "description", "trigger_description" back).
struct TPortalShortcutEntry {
  QString id;
  QVariantMap properties;
};
QDBusArgument& operator<<(QDBusArgument& argument, const TPortalShortcutEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, TPortalShortcutEntry& entry);
Q_DECLARE_METATYPE(TPortalShortcutEntry)
// Makes TPortalShortcutEntry and its list known to QtDBus; any thread, any number of times.
void RegisterPortalShortcutTypes();

class TPortalShortcuts : public QObject {
  Q_OBJECT
 public:
  struct TShortcut {
    QString id;                // our own name for it, as the portal hands it back in Activated
    QString description;       // what the desktop shows the user
    QString preferredTrigger;  // "CTRL+1"; the desktop may choose another or none
  };

  explicit TPortalShortcuts(const QDBusConnection& bus, QObject* parent = nullptr);
  ~TPortalShortcuts() override;  // closes the session
  TPortalShortcuts(const TPortalShortcuts&) = delete;
  TPortalShortcuts& operator=(const TPortalShortcuts&) = delete;

  // Opens a session and asks the desktop to bind the shortcuts; returns at once. Exactly one of
  // Bound or Unavailable follows (Unavailable may follow Bound later, when the desktop ends the
  // session). Once per object.
  void Bind(const QList<TShortcut>& shortcuts);
  // Closes the session on the desktop's side and forgets every binding. Safe to call twice.
  void Close();

  // The ids the desktop bound; empty before Bound and after Close.
  QStringList BoundIds() const { return FBoundIds; }

 signals:
  void Bound(const QStringList& ids);
  // reason: why, in words for the log ("桌面没有提供门户服务").
  void Unavailable(const QString& reason);
  void Activated(const QString& id);

 private slots:
  void OnSessionResponse(uint response, const QVariantMap& results);
  void OnBindResponse(uint response, const QVariantMap& results);
  void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
  void OnSessionClosed(const QVariantMap& details);

 private:
  enum class TState { Idle, CreatingSession, Binding, Bound, Failed, Closed };

  QString NewToken();
  QString RequestPath(const QString& token) const;
  bool ListenForResponse(const QString& path, const char* slot);
  void StopListeningForResponse();
  void WatchRequestCall(QDBusPendingCallWatcher* watcher, TState step, const char* slot);
  void SendBind();
  void Fail(const QString& reason);
  void ForgetSession(bool closeOnDesktop);

  QDBusConnection FBus;
  QList<TShortcut> FShortcuts;
  TState FState = TState::Idle;
  QString FResponsePath;       // the request whose Response we listen for
  const char* FResponseSlot = nullptr;
  QString FSessionHandle;      // the open session; empty when none
  QStringList FBoundIds;
};
