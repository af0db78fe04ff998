// Magic numbers of the call layer's objects.  Each object begins with its 32-bit
// magic, so that a handle's object can be checked before its type is trusted.
#pragma once

#include <cstdint>

inline constexpr uint32_t kEnvMagic = 0x3144;
inline constexpr uint32_t kConnMagic = 0x3244;
inline constexpr uint32_t kStmtMagic = 0x3344;
inline constexpr uint32_t kDescMagic = 0x3444;
// Magic of every freed object.
inline constexpr uint32_t kFreedMagic = 0xFFFFFFFFu;
// Magic a forked child gives every object it inherited from its parent: no call of the
// child finds it, and nothing of the child touches the parent's sessions through it.
inline constexpr uint32_t kInheritedMagic = 0xFFFFFFFEu;
