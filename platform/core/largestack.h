#pragma once
// Running a call on a large stack of its own.
//
// Some library code we do not control recurses once per level of the data it
// is given (Qt's tree view lays out expanded rows recursively, about 320 bytes
// of stack per level): a chain of 100,000 expanded levels needs more than the
// 8 MiB a main thread usually has. RunOnLargeStack runs Fn on the same thread
// with a separate stack of 1 GiB of address space that the system commits
// page by page as it is touched, so deep data costs memory only while it is
// that deep. An exception thrown by Fn is passed on to the caller. A call made
// while already on the large stack runs directly.

#include <functional>

namespace qmv {

void RunOnLargeStack(const std::function<void()> &Fn);

// True while the calling thread runs on its large stack.
bool OnLargeStack();

} // namespace qmv
