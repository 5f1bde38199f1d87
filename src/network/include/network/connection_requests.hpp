#pragma once
// The two requests the network session makes of the connection-error dialog:
// show it (on every close report) and hide it (on every client-id message).
// They live here, below the menu, so the session never depends on the dialog;
// the dialog consumes them once per frame. Plain atomics: the close report may
// come from the socket thread.
#include <atomic>

struct ConnectionErrorRequests {
  static inline std::atomic<bool> Show{false};
  static inline std::atomic<bool> Hide{false};
};
