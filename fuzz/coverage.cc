// The coverage counters of the targets whose entry point is built with g++
// (see coverage.h); built with clang, without coverage hooks of its own.
#include "coverage.h"
