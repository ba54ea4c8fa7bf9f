// A descriptor number that was open a moment ago and is closed now, for tests
// of what an owner does when its close fails (EBADF). The number is free, so
// anything opened after it may take it again.
#pragma once

namespace zelvora::testing {

int ClosedDescriptorNumber();

}  // namespace zelvora::testing
