// The installation sequences as tables, one per node kind and distribution;
// the profile table (install/profiles.h) owns one each. Each table is built
// from named fragments that the sequences share, with what differs between
// distributions (install/distribution.h) as data on the sequence.
#pragma once

#include "install/sequence_runner.h"

namespace zelvora::install {

extern const Sequence kCentOs8KvmSequence;
extern const Sequence kCentOsStream8MnSequence;
extern const Sequence kCentOsStream8KvmSequence;
extern const Sequence kAlmaLinux8KvmSequence;
extern const Sequence kAlmaLinux8MnSequence;

}  // namespace zelvora::install
