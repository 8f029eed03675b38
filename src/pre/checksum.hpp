// The member-name checksum is the game's checksum of a name: it lives with the
// format, below every wing that uses it.
#pragma once

#include "qb/checksum.hpp"
