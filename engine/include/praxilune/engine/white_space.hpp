// The app's one white-space set and trim live in base/, for the host too.
#pragma once

#include "praxilune/base/white_space.hpp"
