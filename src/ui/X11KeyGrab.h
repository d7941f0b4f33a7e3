#pragma once
// Two key combinations grabbed on every root window of an X display, so they reach us while other
// programs have the focus. The grab covers the CapsLock and NumLock variants, which X otherwise
// treats as different combinations. Plain xcb, no Qt: the desktop program hands it Qt's own
// connection, tests hand it one of their own. The thread that owns the connection.

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

class TX11KeyGrab {
 public:
  // keysym: the key as X names it (0x31 for the main keyboard's "1"); modifiers: the X modifier
  // mask that must be held (XCB_MOD_MASK_CONTROL).
  struct TCombination {
    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0;
  };

  explicit TX11KeyGrab(xcb_connection_t* connection);
  ~TX11KeyGrab();  // releases every grab
  TX11KeyGrab(const TX11KeyGrab&) = delete;
  TX11KeyGrab& operator=(const TX11KeyGrab&) = delete;

  // Grabs the combination with all its lock variants on every root window. False, with nothing
  // kept, when the keyboard has no such key or another client already holds any variant.
  bool Grab(const TCombination& combination);
  // Releases every grab taken. Safe to call twice.
  void UngrabAll();

  // The keysym of the grabbed combination a key press event is; 0 when it is none of ours or
  // not a key press at all.
  std::uint32_t Match(const xcb_generic_event_t* event) const;

 private:
  struct TGrabbed {
    std::uint32_t root = 0;
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
  };
  struct TActive {
    std::uint32_t keysym = 0;
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
  };
  bool LoadKeyboard();
  std::uint8_t KeycodeOf(std::uint32_t keysym) const;

  xcb_connection_t* FConnection = nullptr;
  std::vector<std::uint32_t> FRoots;
  bool FKeyboardLoaded = false;
  std::uint8_t FMinKeycode = 0;
  int FKeysymsPerKeycode = 0;
  std::vector<std::uint32_t> FKeysyms;  // the keyboard mapping, keycode by keycode
  std::uint16_t FNumLockMask = 0;
  std::vector<TGrabbed> FGrabbed;  // every variant on every root, for the release
  std::vector<TActive> FActive;    // one per combination grabbed, in order
};
