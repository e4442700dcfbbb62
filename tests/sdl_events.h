// SPDX-License-Identifier: GPL-3.0-or-later
// Real SDL events for one window, pushed into SDL's own queue: what a
// keyboard, a mouse and the window manager deliver to the window layer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/ui_internal.h"

namespace kelvra_test {

// Pushes only a key press, with no matching release. The event starts zeroed, so the scancode
// stays zero and only `sym` and `mod` carry the key.
inline void push_key(uint32_t window, SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

inline void push_text(uint32_t window, const char* typed) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window;
  // snprintf cuts text that is too long for the event's buffer and always ends it with a
  // terminator.
  std::snprintf(e.text.text, sizeof e.text.text, "%s", typed);
  SDL_PushEvent(&e);
}

// `clicks` is always 1, so every press reads as a single click. `state` follows `down`, as the
// event type does.
inline void push_button(uint32_t window, uint8_t which, bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = which;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

inline void push_motion(uint32_t window, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

inline void push_wheel(uint32_t window, int notches, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window;
  // `y` carries the notches. `direction` is normal, so SDL does not flip their sign.
  e.wheel.y = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.mouseX = x;
  e.wheel.mouseY = y;
  SDL_PushEvent(&e);
}

// This sends the window manager's close request for one window, not a quit event for the whole
// program.
inline void push_close(uint32_t window) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
}

}  // namespace kelvra_test
