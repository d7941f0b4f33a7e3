// Test programs under ThreadSanitizer only (empty otherwise): two things the sanitizer cannot
// see through, both outside our code.
//
// Programs started through QProcess: Qt clones the process vfork-style (the child shares the
// parent's memory and runs on the parent thread's sanitizer state until it starts the program).
// ThreadSanitizer's clone interceptor treats that child as a forked copy and resets its
// bookkeeping in the shared memory, after which the parent's locks go unseen (clang 14's runtime
// stops on its own check instead), and the child's own calls (closing and duplicating the
// descriptors it hands the program) are booked to the parent thread. Such a clone goes straight
// to the C library, with the parent thread's checks off until it returns: the parent waits in
// it while the child runs, and the child runs only Qt's start-up code and then the program.
//
// The time zone: without TZ the C library reads the zone again at every local-time conversion,
// freeing and copying its name under a lock of its own that the sanitizer does not see, so two
// threads converting times look like a race. TZ names the same default zone, so the C library
// keeps what it read the first time.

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
#include <cstdlib>
#include <ctime>

extern "C" {
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
void AnnotateIgnoreSyncBegin(const char* file, int line);
void AnnotateIgnoreSyncEnd(const char* file, int line);
}

namespace {

using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFn cloneOf(void* library) { return reinterpret_cast<CloneFn>(dlsym(library, "clone")); }

[[maybe_unused]] const bool timeZoneNamed = [] {
  ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
  return true;
}();

}  // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  pid_t* parentTid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* childTid = va_arg(rest, pid_t*);
  va_end(rest);
  static const CloneFn libcClone = cloneOf(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
  static const CloneFn sanitizerClone = [] {
    const auto interceptor = reinterpret_cast<CloneFn>(dlsym(RTLD_DEFAULT, "__interceptor_clone"));
    return interceptor != nullptr ? interceptor : cloneOf(RTLD_NEXT);
  }();
  // A clone with memory of its own is a fork the sanitizer handles.
  if ((flags & CLONE_VM) == 0 || (flags & CLONE_VFORK) == 0) {
    if (sanitizerClone == nullptr) {
      errno = ENOSYS;
      return -1;
    }
    return sanitizerClone(fn, stack, flags, arg, parentTid, tls, childTid);
  }
  if (libcClone == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
  const int result = libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
  AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
  AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  return result;
}

#endif
