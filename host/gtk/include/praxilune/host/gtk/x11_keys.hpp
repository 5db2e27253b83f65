// How a hot key becomes an X11 key grab: the key's code name maps to a key
// symbol (the server then gives its key code) and the modifier set to the
// X modifier mask. Kept free of any X connection so it can be tested alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "praxilune/host/hot_key.hpp"

namespace praxilune::x11 {

// The X modifier bits (core protocol values).
inline constexpr unsigned kShiftMask = 1U << 0;
inline constexpr unsigned kLockMask = 1U << 1;  // Caps Lock
inline constexpr unsigned kControlMask = 1U << 2;
inline constexpr unsigned kMod1Mask = 1U << 3;  // Alt
inline constexpr unsigned kMod2Mask = 1U << 4;  // Num Lock
inline constexpr unsigned kMod4Mask = 1U << 6;  // Super (the Command key)

// The modifiers a hot key is told apart by; Caps Lock, Num Lock and the rest
// are ignored when matching a key event.
inline constexpr unsigned kRelevantModifiers = kShiftMask | kControlMask | kMod1Mask | kMod4Mask;

// The key symbol of a W3C code name ("KeyB" -> XK_b), nothing when the key
// has none on X11.
std::optional<std::uint32_t> keysymForCode(std::string_view code);

// The X modifier mask of a set of Modifier bits.
unsigned modifierMask(std::uint8_t modifiers);

// The four masks one hot key is grabbed with, so it works whatever the state
// of Caps Lock and Num Lock.
std::array<unsigned, 4> grabMasks(std::uint8_t modifiers);

}  // namespace praxilune::x11
