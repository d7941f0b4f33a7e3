// Test programs under ThreadSanitizer only: the tests start programs through QProcess, which
// clones the process vfork-style (the child shares the parent's memory until it runs the
// program). ThreadSanitizer's clone interceptor treats that child as a forked copy and resets
// its bookkeeping in the memory the two share, after which the parent's locks go unseen and
// every lock-protected hand-over looks like a race (clang 14's runtime stops on its own check
// instead). A clone that shares memory goes straight to the C library: its child only runs
// Qt's start-up code and then the program, none of it ours.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRONDAVOX_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BRONDAVOX_THREAD_SANITIZER 1
#endif

#ifdef BRONDAVOX_THREAD_SANITIZER

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

namespace {

using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFn cloneOf(void* library) { return reinterpret_cast<CloneFn>(dlsym(library, "clone")); }

}  // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  pid_t* parentTid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* childTid = va_arg(rest, pid_t*);
  va_end(rest);
  // The C library's own clone, or for a clone with memory of its own the sanitizer's.
  static const CloneFn libcClone = cloneOf(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
  static const CloneFn sanitizerClone = [] {
    const auto interceptor = reinterpret_cast<CloneFn>(dlsym(RTLD_DEFAULT, "__interceptor_clone"));
    return interceptor != nullptr ? interceptor : cloneOf(RTLD_NEXT);
  }();
  const CloneFn real = (flags & CLONE_VM) != 0 ? libcClone : sanitizerClone;
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}

#endif
